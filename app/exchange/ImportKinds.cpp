#include "exchange/ImportKinds.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <sys/stat.h>

#include "exchange/SubstitutionsProbe.h"

namespace exchange {
namespace {

bool endsWithAny(const QString& path, std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes) {
        if (path.endsWith(QLatin1String(suffix))) {
            return true;
        }
    }
    return false;
}

bool isMicrosoftACLName(const QString& path) {
    return QFileInfo(path).fileName().startsWith(QLatin1String("Microsoft Office ACL"));
}

}  // namespace

EntryKind entryKindAt(const QString& path) {
    if (path.isEmpty()) {
        return EntryKind::Missing;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return EntryKind::Missing;
    }
    if (S_ISREG(info.st_mode)) {
        return EntryKind::RegularFile;
    }
    if (S_ISDIR(info.st_mode)) {
        return EntryKind::Folder;
    }
    return EntryKind::Other;
}

qint64 regularFileSize(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<qint64>(info.st_size);
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit, QString* reason) {
    const auto refuse = [reason](const QString& why) -> std::optional<QByteArray> {
        if (reason != nullptr) {
            *reason = why;
        }
        return std::nullopt;
    };
    const auto tooLarge = [&refuse, limit] {
        return refuse(QStringLiteral("The file is larger than %1 MB and was not read.").arg(limit / (1024 * 1024)));
    };
    const EntryKind kind = entryKindAt(path);
    if (kind != EntryKind::RegularFile) {
        return refuse(kind == EntryKind::Missing
                          ? QStringLiteral("The file could not be read: it does not exist.")
                          : QStringLiteral("The file could not be read: it is not a regular file."));
    }
    const qint64 size = regularFileSize(path);
    if (size < 0) {
        return refuse(QStringLiteral("The file could not be read: it does not exist."));
    }
    if (size > limit) {
        return tooLarge();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return refuse(QStringLiteral("The file could not be read: %1").arg(file.errorString()));
    }
    // The file may have grown since: never more than the limit (and never a
    // buffer of the limit's size for a small file).
    QByteArray bytes = file.read(std::min(limit, size) + 1);
    if (bytes.size() > limit) {
        return tooLarge();
    }
    return bytes;
}

ImportKind importKindForPath(const QString& path, bool isFolder, bool folderOption) {
    if (endsWithAny(path, {".qmset", ".qmset-rep"})) {
        return ImportKind::QmsetBundle;
    }
    if (isFolder && path.endsWith(QLatin1String(".textexpandersettings"))) {
        return ImportKind::TextExpanderBundle;
    }
    if (isFolder && path.endsWith(QLatin1String(".alfredsnippets"))) {
        return ImportKind::AlfredSnippets;
    }
    if (isFolder && folderOption) {
        return ImportKind::PictureFolder;
    }
    if (endsWithAny(path, {".qmimport", ".qmpubset"})) {
        return ImportKind::CompactSetFile;
    }
    if (path.endsWith(QLatin1String(".auto"))) {
        return ImportKind::AutoList;
    }
    if (path.endsWith(QLatin1String(".xml"))) {
        return ImportKind::SpellCatcherXML;
    }
    if (endsWithAny(path, {".txt", ".tab", ".txt-rep"})) {
        return ImportKind::Text;
    }
    if (path.endsWith(QLatin1String(".csv-rep"))) {
        return ImportKind::OwnCSV;
    }
    if (path.endsWith(QLatin1String(".csv"))) {
        return ImportKind::CoreCSV;
    }
    if (endsWithAny(path, {".textexpander", ".textpander"})) {
        return ImportKind::TextExpanderFile;
    }
    if (path.endsWith(QLatin1String(".atext"))) {
        return ImportKind::AText;
    }
    if (path.endsWith(QLatin1String(".json"))) {
        return ImportKind::ATextJSON;
    }
    if (path.endsWith(QLatin1String(".typeit4me"))) {
        return ImportKind::TypeIt4Me;
    }
    if (isMicrosoftACLName(path)) {
        return ImportKind::MicrosoftACL;
    }
    if (path.endsWith(QLatin1String(".plist"))) {
        return ImportKind::TextSubstitutions;
    }
    if (path.endsWith(QLatin1String(".alfredsnippets"))) {
        return ImportKind::AlfredSnippets;
    }
    if (endsWithAny(path, {".yml", ".yaml"})) {
        return ImportKind::Espanso;
    }
    if (path.endsWith(QLatin1String(".pxp"))) {
        return ImportKind::PhraseExpress;
    }
    return ImportKind::None;
}

const char* importKindName(ImportKind kind) {
    switch (kind) {
        case ImportKind::None: return "none";
        case ImportKind::QmsetBundle: return "set bundle";
        case ImportKind::TextExpanderBundle: return "TextExpander bundle";
        case ImportKind::AlfredSnippets: return "Alfred snippets";
        case ImportKind::PictureFolder: return "picture folder";
        case ImportKind::CompactSetFile: return "set file";
        case ImportKind::AutoList: return "auto list";
        case ImportKind::SpellCatcherXML: return "SpellCatcher";
        case ImportKind::Text: return "text";
        case ImportKind::OwnCSV: return "own CSV";
        case ImportKind::CoreCSV: return "CSV";
        case ImportKind::TextExpanderFile: return "TextExpander file";
        case ImportKind::AText: return "aText";
        case ImportKind::ATextJSON: return "aText JSON";
        case ImportKind::TypeIt4Me: return "TypeIt4Me";
        case ImportKind::MicrosoftACL: return "Office autocorrect";
        case ImportKind::TextSubstitutions: return "text substitutions";
        case ImportKind::Espanso: return "Espanso";
        case ImportKind::PhraseExpress: return "PhraseExpress";
    }
    return "none";
}

bool canImportFile(const QString& path, bool folderOption) {
    const EntryKind entry = entryKindAt(path);
    if (entry == EntryKind::Folder) {
        return folderOption || endsWithAny(path, {".qmset", ".qmset-rep", ".textexpandersettings", ".alfredsnippets"});
    }
    if (entry != EntryKind::RegularFile || regularFileSize(path) > maxImportFileBytes) {
        return false;
    }
    if (endsWithAny(path, {".qmimport", ".qmpubset", ".textexpander", ".textpander", ".typeit4me", ".atext",
                           ".json", ".txt", ".txt-rep", ".tab", ".auto", ".csv", ".csv-rep", ".xml",
                           ".alfredsnippets", ".yml", ".yaml", ".pxp"})) {
        return true;
    }
    if (isMicrosoftACLName(path)) {
        return true;
    }
    return path.endsWith(QLatin1String(".plist")) && looksLikeTextSubstitutions(path);
}

bool dataLooksLikeATextJSON(const QByteArray& data) {
    if (data.isEmpty()) {
        return false;
    }
    qsizetype start = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (start >= data.size() || data.at(start) != '{') {
        return false;
    }
    const QByteArray head = data.mid(start, 4096);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(head);
    // A character cut at the end counts as not decodable, as any bad byte does.
    if (decoder.hasError() || text.contains(QChar::ReplacementCharacter)) {
        return false;
    }
    const bool hasArray = text.contains(QLatin1String("\"4\":[")) || text.contains(QLatin1String("\"4\": ["));
    return hasArray && text.contains(QLatin1String("\"0\":\""));
}

QStringList importSheetExtensions() {
    return {QStringLiteral("qmset"),       QStringLiteral("qmset-rep"),    QStringLiteral("qmimport"),
            QStringLiteral("qmpubset"),    QStringLiteral("txt"),          QStringLiteral("txt-rep"),
            QStringLiteral("tab"),         QStringLiteral("auto"),         QStringLiteral("csv"),
            QStringLiteral("csv-rep"),     QStringLiteral("textpander"),   QStringLiteral("textexpander"),
            QStringLiteral("textexpandersettings"), QStringLiteral("typeit4me"), QStringLiteral("atext"),
            QStringLiteral("json"),        QStringLiteral("plist"),        QStringLiteral("alfredsnippets"),
            QStringLiteral("yml"),         QStringLiteral("yaml"),         QStringLiteral("pxp")};
}

}  // namespace exchange
