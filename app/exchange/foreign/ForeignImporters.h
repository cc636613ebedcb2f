#pragma once

#include "exchange/ImportedSets.h"

#include <QByteArray>

namespace exchange::foreign {

// The formats of other text expanders that the import dispatch hands to a
// reader of this folder.
enum class ForeignKind {
    TextExpanderBundle,   // a folder ending in ".textexpandersettings"
    TextExpanderFile,     // ".textexpander", ".textpander"
    ATextLegacy,          // ".atext" holding the legacy keyed archive
    SpellCatcher,         // ".xml"
    TypeIt4Me,            // ".typeit4me"
    MicrosoftACL,         // "Microsoft Office ACL …"
    TextSubstitutions,    // ".plist" of exported text substitutions
    AlfredSnippets,       // ".alfredsnippets", a zip file or a folder
    PhraseExpress,        // ".pxp"
};

// The reader of a kind (every kind has one; an empty function would make the
// dispatch fail the file with "no importer for this kind yet").
FileImporter foreignImporter(ForeignKind kind);

// Whether the first bytes of an ".atext" file hold the legacy keyed archive.
// The newer documents are JSON for the core's importer: wrapped in an LZ4
// frame (its magic number within the first 512 bytes) or plain ("{" first,
// after an optional byte-order mark).
bool aTextDataIsLegacy(const QByteArray &head);


} // namespace exchange::foreign
