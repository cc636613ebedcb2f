#include "model/ExpansionDigest.h"

namespace {

// The value of a lower-case hexadecimal digit, or -1 for any other unit.
int digestHexValue(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (unit >= u'a' && unit <= u'f') {
        return unit - u'a' + 10;
    }
    return -1;
}

}  // namespace

bool ExpansionDigest::pack(QStringView text) {
    clear();
    if (text.size() != static_cast<qsizetype>(bytes_.size() * 2)) {
        return false;
    }
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digestHexValue(text[static_cast<qsizetype>(2 * i)].unicode());
        const int low = digestHexValue(text[static_cast<qsizetype>(2 * i + 1)].unicode());
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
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
