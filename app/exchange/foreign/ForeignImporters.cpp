#include "exchange/foreign/ForeignImporters.h"

#include "exchange/foreign/ATextLegacy.h"
#include "exchange/foreign/ArchiveImports.h"
#include "exchange/foreign/SimpleImports.h"
#include "exchange/foreign/TextExpanderImport.h"

#include <QStringDecoder>

namespace exchange::foreign {

FileImporter foreignImporter(ForeignKind kind) {
    switch (kind) {
        case ForeignKind::TextExpanderBundle: return importTextExpanderBundle;
        case ForeignKind::TextExpanderFile: return importTextExpanderFile;
        case ForeignKind::ATextLegacy: return importATextLegacyFile;
        case ForeignKind::SpellCatcher: return importSpellCatcherFile;
        case ForeignKind::TypeIt4Me: return importTypeIt4MeFile;
        case ForeignKind::MicrosoftACL: return importMicrosoftACLFile;
        case ForeignKind::TextSubstitutions: return importTextSubstitutions;
        case ForeignKind::AlfredSnippets: return importAlfredSnippets;
        case ForeignKind::PhraseExpress: return importPhraseExpressFile;
    }
    return {};
}

bool aTextDataIsLegacy(const QByteArray &head) {
    // The newer documents are JSON, either wrapped in an LZ4 frame (its magic
    // number lies within the first 512 bytes) or plain (a "{" first, after an
    // optional byte-order mark); everything else is the legacy archive.
    static const QByteArray magic("\x04\x22\x4d\x18", 4);
    if (head.left(512).contains(magic)) {
        return false;
    }
    const qsizetype first = head.size() > 2 && head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    return head.size() <= first || head.at(first) != '{';
}

}  // namespace exchange::foreign
