#include "model/ExpansionDigest.h"

namespace {

// The values of the lower-case hexadecimal digits by their code, 0xFF for
// any other: every rule of a large base's start packs its digest, and a
// look-up per unit with one test for the whole digest is what that costs.
constexpr std::array<std::uint8_t, 128> digestHexValues = [] {
    std::array<std::uint8_t, 128> values{};
    values.fill(0xFF);
    for (int digit = 0; digit < 10; ++digit) {
        values[static_cast<std::size_t>('0' + digit)] = static_cast<std::uint8_t>(digit);
    }
    for (int letter = 0; letter < 6; ++letter) {
        values[static_cast<std::size_t>('a' + letter)] = static_cast<std::uint8_t>(10 + letter);
    }
    return values;
}();

// The value of a lower-case hexadecimal digit, or 0xFF (with bits above the
// four of a digit) for any other unit.
unsigned digestHexValue(char16_t unit) {
    return unit < digestHexValues.size() ? digestHexValues[unit] : 0xFFu;
}

}  // namespace

bool ExpansionDigest::pack(QStringView text) {
    clear();
    if (text.size() != static_cast<qsizetype>(bytes_.size() * 2)) {
        return false;
    }
    std::array<std::uint8_t, 32> bytes{};
    const char16_t* units = text.utf16();
    unsigned invalid = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned high = digestHexValue(units[2 * i]);
        const unsigned low = digestHexValue(units[2 * i + 1]);
        invalid |= high | low;
        bytes[i] = static_cast<std::uint8_t>((high << 4) | (low & 0x0Fu));
    }
    if ((invalid & ~0x0Fu) != 0) {
        return false;
    }
    bytes_ = bytes;
    packed_ = true;
    return true;
}

QString ExpansionDigest::text() const {
    if (!packed_) {
        return {};
    }
    static constexpr char16_t digits[] = u"0123456789abcdef";
    QString text(static_cast<qsizetype>(bytes_.size() * 2), Qt::Uninitialized);
    QChar* out = text.data();
    for (const std::uint8_t byte : bytes_) {
        *out++ = QChar(digits[byte >> 4]);
        *out++ = QChar(digits[byte & 0x0f]);
    }
    return text;
}
