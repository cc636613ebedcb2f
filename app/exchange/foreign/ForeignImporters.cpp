#include "exchange/foreign/ForeignImporters.h"

namespace exchange::foreign {

FileImporter foreignImporter(ForeignKind) { return {}; }

bool aTextDataIsLegacy(const QByteArray &head) {
    // The LZ4 frame magic number, little-endian.
    static const QByteArray magic("\x04\x22\x4d\x18", 4);
    return head.left(512).contains(magic);
}

} // namespace exchange::foreign
