#include "windows/editor/editing/AssetsScan.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include "foundation/Logger.h"
#include "foundation/text/StringExtensions.h"

namespace editor::editing {

namespace {

bool hasSuffix(const QString& name, std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes) {
        if (name.endsWith(QLatin1String(suffix))) {
            return true;
        }
    }
    return false;
}

QString titleOf(const QString& name, bool folder) {
    QString title = name;
    if (!folder) {
        const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
        if (dot > 0) {
            title.truncate(dot);
        }
    }
    if (title.startsWith(QLatin1Char('$'))) {
        title.remove(0, 1);
    }
    return title;
}

// A folder the desktop shows as one file (".rtfd", ".scptd").
bool isPackage(const QFileInfo& info) {
    return info.isDir() && hasSuffix(info.fileName(), {".rtfd", ".scptd"});
}

QList<AssetItem> scanFolder(const QString& folder, qsizetype prefixLength, int depthLeft,
                            AssetsScan& scan) {
    QList<AssetItem> items;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!entry.exists()) {
            continue;  // a dangling link
        }
        const QString name = entry.fileName();
        const bool file = entry.isFile() || isPackage(entry);
        if (file) {
            if (name.startsWith(QLatin1Char('.'))) {
                Logger::logWithLevel(Logger::Trace, "Skip %@", name);
                scan.skipped.append(name);
                continue;
            }
            if (assetKind(entry) == AssetKind::None || name.contains(QLatin1String("(Autosaved)."))) {
                continue;
            }
            const QString full = entry.absoluteFilePath();
            const QString relative = full.mid(prefixLength);
            scan.includableItems.insert(relative, full);
            scan.includableItems.insert(QStringLiteral("*/") + name, full);
            items.append({titleOf(name, false), relative, full, false, {}});
            continue;
        }
        if (!entry.isDir()) {
            continue;
        }
        if (name.startsWith(QLatin1Char('.')) ||
            (name.startsWith(QLatin1Char('(')) && name.endsWith(QLatin1Char(')'))) ||
            name.contains(QLatin1String("(Autosaved)."))) {
            Logger::logWithLevel(Logger::Trace, "Skip %@", name);
            scan.skipped.append(name);
            continue;
        }
        if (entry.isSymLink()) {
            Logger::logWithLevel(Logger::Trace, "assets: a link to a folder is not followed");
            continue;
        }
        if (depthLeft <= 0) {
            Logger::logWithLevel(Logger::Info, "assets: folders deeper than %@ levels are left out",
                                 maximumAssetsDepth);
            continue;
        }
        QList<AssetItem> children = scanFolder(entry.absoluteFilePath(), prefixLength, depthLeft - 1, scan);
        if (children.isEmpty()) {
            continue;
        }
        items.append({titleOf(name, true), QString(), entry.absoluteFilePath(), true, std::move(children)});
    }
    std::stable_sort(items.begin(), items.end(), [](const AssetItem& a, const AssetItem& b) {
        return a.title.compare(b.title, Qt::CaseInsensitive) < 0;
    });
    return items;
}

}  // namespace

AssetKind assetKind(const QFileInfo& file) {
    const QString name = file.fileName();
    if (hasSuffix(name, {".txt", ".rtf", ".rtfd"})) {
        return AssetKind::Snippet;
    }
    if (hasSuffix(name, {".applescript", ".scpt", ".scptd"})) {
        return AssetKind::AppleScript;
    }
    static const QStringList pictures = {"png",  "jpg", "jpeg", "gif", "tiff", "tif", "bmp",
                                         "heic", "webp", "eps", "pdf", "pict", "pic", "pct"};
    if (pictures.contains(file.suffix().toLower())) {
        return AssetKind::Picture;
    }
    if (file.isFile() && file.isExecutable()) {
        return AssetKind::Executable;
    }
    return AssetKind::None;
}

AssetsScan scanAssetsFolder(const QString& folder, int maximumDepth) {
    AssetsScan scan;
    scan.includableItems.reserve(50);
    const QFileInfo info(folder);
    if (!info.isDir()) {
        return scan;
    }
    const QString root = info.absoluteFilePath();
    scan.items = scanFolder(root, root.size() + 1, maximumDepth, scan);
    return scan;
}

std::optional<QString> scriptParametersInText(const QString& text) {
    static const QString tag = QStringLiteral("-- parameter:");
    qsizetype at = text.indexOf(tag);
    if (at < 0) {
        return std::nullopt;
    }
    at += tag.size();
    while (at < text.size() && text[at] == QLatin1Char(' ')) {
        ++at;
    }
    qsizetype end = at;
    while (end < text.size() && text[end].unicode() >= 32) {
        ++end;
    }
    if (end == at) {
        return std::nullopt;
    }
    QString parameters = text.mid(at, end - at);
    parameters.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    parameters.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
    return parameters;
}

std::optional<QString> scriptParametersForFile(const QString& path) {
    const QFileInfo info(path);
    QFile file(path);
    const bool appleScriptText = path.endsWith(QLatin1String(".applescript"));
    // Compiled scripts hold no text this system can read.
    if (path.endsWith(QLatin1String(".scpt")) || path.endsWith(QLatin1String(".scptd"))) {
        return std::nullopt;
    }
    if ((!appleScriptText && !(info.isFile() && info.isExecutable())) ||
        !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.read(1 << 20);
    QString text;
    if (appleScriptText) {
        text = StringExtensions::stringWithMacRomanCString(bytes.constData(), bytes.size());
    } else {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8.decode(bytes);
        if (utf8.hasError()) {
            text = StringExtensions::stringWithMacRomanCString(bytes.constData(), bytes.size());
        }
    }
    return scriptParametersInText(text);
}

bool isContentSnippet(const QString& relativePath) {
    const QString name = QFileInfo(relativePath).fileName();
    return (name.startsWith(QLatin1Char('$')) || relativePath.contains(QLatin1String("/$")) ||
            relativePath.startsWith(QLatin1Char('$'))) &&
           hasSuffix(name, {".txt", ".rtf", ".rtfd"});
}

bool runsWhenOpened(const QFileInfo& file) {
    return (file.isFile() && file.isExecutable()) ||
           hasSuffix(file.fileName(), {".desktop", ".sh", ".py", ".pl", ".rb", ".applescript", ".scpt",
                                       ".scptd", ".command", ".AppImage"});
}

}  // namespace editor::editing
