#include "windows/editor/editing/AssetInsertion.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "foundation/Logger.h"
#include "foundation/text/RtfCodec.h"
#include "foundation/text/StringExtensions.h"
#include "windows/editor/editing/AssetsScan.h"

namespace editor::editing {

namespace {

std::optional<QByteArray> readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Logger::logWithLevel(Logger::Info, "asset not readable: %@", file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// ".rtfd" is a folder holding "TXT.rtf".
QString rtfFileOf(const QString& path) {
    return QFileInfo(path).isDir() ? path + QStringLiteral("/TXT.rtf") : path;
}

}  // namespace

FileInsertion fileInsertion(const QString& relativePath, const QString& fullPath, bool altHeld,
                            bool ctrlHeld, bool formattedRule) {
    FileInsertion result;
    if (fullPath.isEmpty()) {
        Logger::logWithLevel(Logger::Trace, "includable item not found");
        return result;
    }
    const QFileInfo info(fullPath);
    if (altHeld) {
        result.action = runsWhenOpened(info) ? FileInsertion::Action::Reveal : FileInsertion::Action::Open;
        result.path = fullPath;
        return result;
    }
    if (ctrlHeld) {
        result.action = FileInsertion::Action::Reveal;
        result.path = fullPath;
        return result;
    }
    const bool rtf = fullPath.endsWith(QLatin1String(".rtf")) || fullPath.endsWith(QLatin1String(".rtfd"));
    if (isContentSnippet(relativePath)) {
        const std::optional<QByteArray> bytes = readAll(rtf ? rtfFileOf(fullPath) : fullPath);
        if (!bytes) {
            return result;  // unreadable: nothing inserted
        }
        if (rtf) {
            const RtfCodec::ReadResult read = RtfCodec::read(*bytes);
            if (formattedRule) {
                result.action = FileInsertion::Action::InsertFormatted;
                result.formatted = read.text;
            } else {
                result.action = FileInsertion::Action::InsertText;
                result.text = read.text.string();
            }
            return result;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(*bytes);
        if (utf8.hasError()) {
            text = StringExtensions::stringWithMacRomanCString(bytes->constData(), bytes->size());
        }
        result.action = FileInsertion::Action::InsertText;
        result.text = text;
        return result;
    }
    const std::optional<QString> parameters = scriptParametersForFile(fullPath);
    const QString item = parameters ? relativePath + QLatin1Char(' ') + *parameters : relativePath;
    result.action = FileInsertion::Action::InsertMarker;
    result.text = QLatin1Char('{') + item + QLatin1Char('}');
    if (parameters) {
        result.selection = {relativePath.size() + 2, parameters->size()};
    }
    result.formattedInPlain = rtf && !formattedRule;
    return result;
}

}  // namespace editor::editing
