#include "model/PackedUuid.h"

namespace {

constexpr qsizetype packedUuidLength = 36;

bool isPackedUuidDash(qsizetype index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

// The value of a hexadecimal digit and whether it is a lower-case (1) or an
// upper-case (2) letter; -1 for any other unit.
int packedUuidDigit(char16_t unit, unsigned& letterCases) {
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (unit >= u'a' && unit <= u'f') {
        letterCases |= 1u;
        return unit - u'a' + 10;
    }
    if (unit >= u'A' && unit <= u'F') {
        letterCases |= 2u;
        return unit - u'A' + 10;
    }
    return -1;
}

}  // namespace

bool PackedUuid::pack(QStringView text) {
    clear();
    if (text.size() != packedUuidLength) {
        return false;
    }
    std::array<std::uint8_t, 16> bytes{};
    unsigned letterCases = 0;
    std::size_t nibble = 0;
    for (qsizetype i = 0; i < packedUuidLength; ++i) {
        const char16_t unit = text[i].unicode();
        if (isPackedUuidDash(i)) {
            if (unit != u'-') {
                return false;
            }
            continue;
        }
        const int value = packedUuidDigit(unit, letterCases);
        if (value < 0) {
            return false;
        }
        bytes[nibble / 2] =
            static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? value << 4 : value));
        ++nibble;
    }
    if (letterCases == 3u) {
        return false;  // both cases: kept as given by the holder
    }
    bytes_ = bytes;
    letters_ = letterCases == 2u ? Letters::Upper : Letters::Lower;
    return true;
}

QString PackedUuid::text() const {
    if (!isPacked()) {
        return {};
    }
    static constexpr char16_t lower[] = u"0123456789abcdef";
    static constexpr char16_t upper[] = u"0123456789ABCDEF";
    const char16_t* digits = letters_ == Letters::Upper ? upper : lower;
    QString text(packedUuidLength, Qt::Uninitialized);
    QChar* out = text.data();
    std::size_t nibble = 0;
    for (qsizetype i = 0; i < packedUuidLength; ++i) {
        if (isPackedUuidDash(i)) {
            out[i] = QLatin1Char('-');
            continue;
        }
        const std::uint8_t byte = bytes_[nibble / 2];
        out[i] = QChar(digits[nibble % 2 == 0 ? byte >> 4 : byte & 0x0f]);
        ++nibble;
    }
    return text;
}

bool PackedUuid::holds(QStringView text) const {
    PackedUuid other;
    return other.pack(text) && other == *this;
}
