#include "expansion/functions/IncludeItems.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "expansion/ExpansionMarks.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/scripts/ScriptIncludeRunner.h"
#include "foundation/LWAppSettings.h"
#include "foundation/Logger.h"
#include "foundation/text/RtfCodec.h"
#include "foundation/text/StringExtensions.h"

// --- The folder's items ----------------------------------------------------------

void FolderIncludableItems::refresh() {
    const QString folder = folder_ ? folder_() : QString();
    const QDateTime modified = folder.isEmpty() ? QDateTime() : QFileInfo(folder).lastModified();
    if (folder == listedFolder_ && modified == listedModification_) {
        return;
    }
    listedFolder_ = folder;
    listedModification_ = modified;
    paths_.clear();
    longest_ = 0;
    if (folder.isEmpty()) {
        return;
    }
    const QDir dir(folder);
    const auto add = [this](const QString& name, const QString& path) {
        if (!paths_.contains(name)) {
            paths_.insert(name, path);
            longest_ = std::max(longest_, name.size());
        }
    };
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A ".rtfd" or ".scptd" item is a folder itself.
        const QString suffix = entry.suffix().toLower();
        if (entry.isFile() || suffix == QLatin1String("rtfd") || suffix == QLatin1String("scptd")) {
            add(entry.fileName(), entry.absoluteFilePath());
            continue;
        }
        for (const QFileInfo& inner : QDir(entry.absoluteFilePath()).entryInfoList(QDir::Files)) {
            add(entry.fileName() + QLatin1Char('/') + inner.fileName(), inner.absoluteFilePath());
            add(QStringLiteral("*/") + inner.fileName(), inner.absoluteFilePath());
        }
    }
}

std::optional<QString> FolderIncludableItems::pathForItem(const QString& name) {
    refresh();
    if (const auto found = paths_.constFind(name); found != paths_.cend()) {
        return *found;
    }
    // The part after the last "/" (section() would split the whole name:
    // the parser asks about long texts of many "/").
    const QString last = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (const auto found = paths_.constFind(QStringLiteral("*/") + last); found != paths_.cend()) {
        return *found;
    }
    return std::nullopt;
}

qsizetype FolderIncludableItems::longestItemName() {
    refresh();
    return longest_;
}

bool FolderIncludableItems::hasItemWithPrefix(QStringView prefix) {
    refresh();
    const QString key = prefix.toString();
    const auto it = paths_.lowerBound(key);
    return it != paths_.cend() && it.key().startsWith(key);
}

// --- Running and reading items -----------------------------------------------------

namespace IncludeItems {

namespace {

ScriptRunner& runnerSlot() {
    static ScriptRunner runner = ScriptIncludeRunner::run;
    return runner;
}

// RTF items are read by the application's own codec unless a test installs
// another reader; a damaged document gives what could be read, and the reason
// is logged.
std::optional<AttributedString> readWithCodec(const QByteArray& rtf) {
    RtfCodec::ReadResult result = RtfCodec::read(rtf);
    if (!result.ok()) {
        Logger::logMessage(Logger::Warning, QStringLiteral("an RTF item could not be read whole (%1 bytes): %2")
                                                .arg(rtf.size())
                                                .arg(result.failureReason));
    }
    return result.text;
}

RtfReader& rtfSlot() {
    static RtfReader reader = readWithCodec;
    return reader;
}

ExpansionText runScript(ExpansionProcessor& processor, const IncludeScriptCall& call, bool runScripts) {
    if (!runScripts) {
        Logger::logWithLevel(Logger::Trace, "include item %@ is a script and scripts may not run here",
                             call.name);
        return ExpansionText();
    }
    if (!runnerSlot()) {
        Logger::logWithLevel(Logger::Warning, "include scripts are not available; %@ gives nothing",
                             call.name);
        return ExpansionText();
    }
    return runnerSlot()(processor, call);
}

std::optional<AttributedString> readRtf(const QString& path) {
    QString file = path;
    if (QFileInfo(path).isDir()) {
        file = QDir(path).filePath(QStringLiteral("TXT.rtf"));
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    if (!rtfSlot()) {
        Logger::logWithLevel(Logger::Warning, "reading RTF is not available; an RTF item gives nothing");
        return std::nullopt;
    }
    return rtfSlot()(in.readAll());
}

}  // namespace

void setScriptRunner(ScriptRunner runner) {
    runnerSlot() = runner ? std::move(runner) : ScriptRunner(ScriptIncludeRunner::run);
}

const ScriptRunner& scriptRunner() {
    return runnerSlot();
}

void setRtfReader(RtfReader reader) {
    rtfSlot() = reader ? std::move(reader) : RtfReader(readWithCodec);
}

bool isPictureFile(const QString& path) {
    QImageReader reader(path);
    return QFileInfo(path).isFile() && reader.canRead();
}

ExpansionText itemResult(ExpansionProcessor& processor, const QString& name, const QString& path,
                         const ExpansionText& parameter, const ExpansionVariables& variables,
                         bool runScripts) {
    const QString evaluated = processor.parseString(parameter.string(), variables, nullptr, runScripts);
    Logger::logWithLevel(Logger::Trace, "itemPath original of length %@", path.size());
    const QString lower = name.toLower();
    const QFileInfo info(path);
    IncludeScriptCall call;
    call.name = name;
    call.path = path;
    call.parameter = parameter;
    call.evaluatedParameter = evaluated;
    call.variables = &variables;

    if (lower.endsWith(QLatin1String(".applescript"))) {
        call.kind = IncludeScriptCall::Kind::appleScriptSource;
        return runScript(processor, call, runScripts);
    }
    if (lower.endsWith(QLatin1String(".scpt")) || lower.endsWith(QLatin1String(".scptd"))) {
        call.kind = IncludeScriptCall::Kind::compiledAppleScript;
        return runScript(processor, call, runScripts);
    }
    if (lower.endsWith(QLatin1String(".rtf")) || lower.endsWith(QLatin1String(".rtfd"))) {
        const std::optional<AttributedString> text = readRtf(path);
        return text ? ExpansionText::fromAttributedString(*text) : ExpansionText();
    }
    if (!lower.endsWith(QLatin1String(".txt"))) {
        if (isPictureFile(path)) {
            const std::shared_ptr<LWAppSettings> settings = LWAppSettings::settingsForFrontApplication();
            const bool asFile = settings && settings->boolForKey(QStringLiteral("pastePictureFile"));
            Logger::logWithLevel(Logger::Trace, "paste image of path length %@", path.size());
            return ExpansionText(ExpansionMarks::expansionSeparatorWithContent(
                (asFile ? QStringLiteral("file://") : QStringLiteral("image://")) + path));
        }
        if (info.isFile() && info.isExecutable()) {
            call.kind = IncludeScriptCall::Kind::executable;
            return runScript(processor, call, runScripts);
        }
    }
    // Text is inserted as it is: markers in the file stay unevaluated.
    return ExpansionText(StringExtensions::stringWithBestEncodingFromFile(path).value_or(QString()));
}

}  // namespace IncludeItems
