#pragma once
// The assets folder as the marker menu offers it: text snippets, scripts,
// pictures and executables, folder by folder, sorted by title; and the
// table of includable items (each file under its path relative to the
// folder and under "*/" plus its name) that expansions resolve includes
// with. Dot files, "(x)" folders and "(Autosaved)." files are left out.
// Links to folders are not followed and the depth is capped, so a link back
// to a parent folder cannot make the walk endless.
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace editor::editing {

enum class AssetKind { None, Snippet, AppleScript, Picture, Executable };
AssetKind assetKind(const QFileInfo& file);

struct AssetItem {
    QString title;         // the name without extension and leading "$"
    QString relativePath;  // files: the item's key; folders: empty
    QString fullPath;
    bool folder = false;
    QList<AssetItem> children;
};

struct AssetsScan {
    QList<AssetItem> items;
    QHash<QString, QString> includableItems;
    QStringList skipped;  // names logged as skipped
};

inline constexpr int maximumAssetsDepth = 12;
AssetsScan scanAssetsFolder(const QString& folder, int maximumDepth = maximumAssetsDepth);

// The parameter template of a script: the text after "-- parameter:" (and
// the blanks after it) up to a control character, with "\n" and "\t" made
// a line feed and a tab. AppleScript texts are read as Mac OS Roman; other
// files only when executable, as UTF-8 or else Mac OS Roman.
std::optional<QString> scriptParametersForFile(const QString& path);
std::optional<QString> scriptParametersInText(const QString& text);

// A snippet inserted by its content: a ".txt", ".rtf" or ".rtfd" file whose
// name begins with "$" or that lies in a "$" folder.
bool isContentSnippet(const QString& relativePath);

// Files that open by running something: revealed in their folder instead.
bool runsWhenOpened(const QFileInfo& file);

}  // namespace editor::editing
