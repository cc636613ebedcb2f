#pragma once
// Which reader takes a dropped or picked file: the acceptance test of the
// set list (which files it takes at all) and the choice of the importer by
// the path, first fitting rule wins. Suffix tests compare the end of the
// whole path, literally and with case ("Notes.CSV" is nothing we read).
//
// Only regular files under a size cap and folders are ever opened: a named
// pipe or a device at a path with a known ending must not block or flood the
// application.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace exchange {

// The largest file any importer reads.
inline constexpr qint64 maxImportFileBytes = 64LL * 1024 * 1024;

enum class EntryKind { Missing, RegularFile, Folder, Other };
// What is at the path (symbolic links followed).
EntryKind entryKindAt(const QString& path);
qint64 regularFileSize(const QString& path);
// A regular file's bytes when it is not larger than the limit; none otherwise,
// with the reason (a sentence for an alert) in `reason` when one is given.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit = maxImportFileBytes,
                                          QString* reason = nullptr);

enum class ImportKind {
    None,
    QmsetBundle,          // ".qmset", ".qmset-rep"
    TextExpanderBundle,   // a folder ending ".textexpandersettings"
    AlfredSnippets,       // ".alfredsnippets" (folder or file)
    PictureFolder,        // any other folder while the folder option is on
    CompactSetFile,       // ".qmimport", ".qmpubset"
    AutoList,             // ".auto"
    SpellCatcherXML,      // ".xml"
    Text,                 // ".txt", ".tab", ".txt-rep"
    OwnCSV,               // ".csv-rep"
    CoreCSV,              // ".csv"
    TextExpanderFile,     // ".textexpander", ".textpander"
    AText,                // ".atext": legacy archive or JSON for the core
    ATextJSON,            // ".json" that looks like an aText document
    TypeIt4Me,            // ".typeit4me"
    MicrosoftACL,         // "Microsoft Office ACL …"
    TextSubstitutions,    // ".plist"
    Espanso,              // ".yml", ".yaml"
    PhraseExpress,        // ".pxp"
};

// The importer for an existing entry, by the rules in their order. A ".json"
// file answers ATextJSON; the caller still tests its content.
ImportKind importKindForPath(const QString& path, bool isFolder, bool folderOption);
const char* importKindName(ImportKind kind);

// The acceptance test of drops, opened documents and the import sheet.
bool canImportFile(const QString& path, bool folderOption);
// Whether the first bytes look like an aText JSON document: an object whose
// first 4,096 bytes (UTF-8, optional byte-order mark) hold "4":[ and "0":".
bool dataLooksLikeATextJSON(const QByteArray& data);

// The extensions the import sheet offers, in its order (without dots).
QStringList importSheetExtensions();

}  // namespace exchange
