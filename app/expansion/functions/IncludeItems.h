#pragma once
// Items of the includes folder, {ItemName parameter}: a file's text,
// formatted text or picture is inserted, or the file is run as a script.
// What reads RTF and what runs scripts belong to other parts of the
// application; they are installed here as functions and answer "unavailable"
// (logged, the empty text) until then.
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

#include "expansion/ExpansionServices.h"
#include "expansion/ExpansionText.h"
#include "foundation/text/AttributedString.h"

class ExpansionProcessor;

// The names of the includable items and their files.
class IncludableItems {
  public:
    virtual ~IncludableItems() = default;
    virtual std::optional<QString> pathForItem(const QString& name) = 0;
    // The length of the longest item name, 0 without items.
    virtual qsizetype longestItemName() = 0;
    virtual bool hasItemWithPrefix(QStringView prefix) = 0;
};

// The files of a folder: each file by its name, each file of a sub-folder as
// "sub/name" and as "*/name". The listing is kept until the folder (or the
// folder the host names) changes.
class FolderIncludableItems final : public IncludableItems {
  public:
    explicit FolderIncludableItems(std::function<QString()> folder) : folder_(std::move(folder)) {}

    std::optional<QString> pathForItem(const QString& name) override;
    qsizetype longestItemName() override;
    bool hasItemWithPrefix(QStringView prefix) override;

  private:
    void refresh();

    std::function<QString()> folder_;
    QString listedFolder_;
    QDateTime listedModification_;
    QMap<QString, QString> paths_;
    qsizetype longest_ = 0;
};

// A script to run for an include marker.
struct IncludeScriptCall {
    enum class Kind {
        language,             // {/Shell …} and the other script-language names
        appleScriptSource,    // an item ending with ".applescript"
        compiledAppleScript,  // ".scpt", ".scptd"
        executable,           // an executable file
    };
    Kind kind = Kind::language;
    QString name;                    // the marker's name as written
    QString path;                    // the item's file; empty for a language
    ExpansionText parameter;         // the marker's text after the name
    QString evaluatedParameter;      // for items: the parameter evaluated as plain text
    const ExpansionVariables* variables = nullptr;
};

namespace IncludeItems {

using ScriptRunner = std::function<ExpansionText(ExpansionProcessor&, const IncludeScriptCall&)>;
using RtfReader = std::function<std::optional<AttributedString>(const QByteArray& rtf)>;

// Installs what runs include scripts (nullptr: the application's script
// runners again).
void setScriptRunner(ScriptRunner runner);
const ScriptRunner& scriptRunner();
// Installs what reads RTF documents (nullptr: the application's RTF codec again).
void setRtfReader(RtfReader reader);

// Whether the platform's image reader recognises the file as a picture.
bool isPictureFile(const QString& path);

// The result of the item at the path (already found by name).
ExpansionText itemResult(ExpansionProcessor& processor, const QString& name, const QString& path,
                         const ExpansionText& parameter, const ExpansionVariables& variables,
                         bool runScripts);

}  // namespace IncludeItems
