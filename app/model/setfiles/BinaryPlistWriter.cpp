#include "model/setfiles/BinaryPlistWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Object markers: the high nibble is the type, the low one a size or length.
constexpr std::uint8_t boolFalseMarker = 0x08;
constexpr std::uint8_t boolTrueMarker = 0x09;
constexpr std::uint8_t intMarker = 0x10;
constexpr std::uint8_t realMarker = 0x20;
constexpr std::uint8_t dateMarker = 0x30;
constexpr std::uint8_t dataMarker = 0x40;
constexpr std::uint8_t asciiMarker = 0x50;
constexpr std::uint8_t utf16Marker = 0x60;
constexpr std::uint8_t uidMarker = 0x80;
constexpr std::uint8_t arrayMarker = 0xA0;
constexpr std::uint8_t dictMarker = 0xD0;
// A length of 15 or more follows its marker as an integer object.
constexpr std::uint8_t lengthFollows = 0x0F;

// The fewest bytes that hold the value (refs and offsets take any width).
unsigned fewestBytes(std::uint64_t value) {
    unsigned width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) {
        ++width;
    }
    return width;
}

// The fewest of 1, 2, 4 or 8 bytes that hold the value (integers and UIDs).
unsigned byteWidth(std::uint64_t value) {
    if (value <= 0xFFu) {
        return 1;
    }
    if (value <= 0xFFFFu) {
        return 2;
    }
    if (value <= 0xFFFFFFFFu) {
        return 4;
    }
    return 8;
}

// Appends the low width bytes of value, most significant first.
void appendBigEndian(QByteArray& out, std::uint64_t value, unsigned width) {
    char bytes[8];
    for (unsigned i = 0; i < width; ++i) {
        bytes[i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
    }
    out.append(bytes, static_cast<qsizetype>(width));
}

void appendMarkerWithLength(QByteArray& out, std::uint8_t marker, std::uint64_t length) {
    if (length < lengthFollows) {
        out.append(static_cast<char>(marker | length));
        return;
    }
    out.append(static_cast<char>(marker | lengthFollows));
    const unsigned width = byteWidth(length);
    out.append(static_cast<char>(intMarker | std::countr_zero(width)));
    appendBigEndian(out, length, width);
}

}  // namespace

BinaryPlistWriter::Ref BinaryPlistWriter::addEncoded(const char* bytes, std::size_t size) {
    objects_.push_back({static_cast<std::uint64_t>(encoded_.size()), static_cast<std::uint32_t>(size), Kind::Encoded});
    encoded_.append(bytes, static_cast<qsizetype>(size));
    return static_cast<Ref>(objects_.size() - 1);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addScalar(std::unordered_map<std::uint64_t, Ref>& seen,
                                                    std::uint64_t key, const char* bytes, std::size_t size) {
    auto [it, inserted] = seen.try_emplace(key, 0);
    if (inserted) {
        it->second = addEncoded(bytes, size);
    }
    return it->second;
}

BinaryPlistWriter::Ref BinaryPlistWriter::string(const QString& text) {
    auto found = strings_.constFind(text);
    if (found != strings_.cend()) {
        return found.value();
    }
    // Encoded straight into the table's bytes: texts are most of an archive.
    const auto begin = static_cast<std::uint64_t>(encoded_.size());
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        appendMarkerWithLength(encoded_, asciiMarker, static_cast<std::uint64_t>(text.size()));
        encoded_.append(text.toLatin1());
    } else {
        // The length counts UTF-16 code units, as QString holds them.
        appendMarkerWithLength(encoded_, utf16Marker, static_cast<std::uint64_t>(text.size()));
        for (QChar c : text) {
            appendBigEndian(encoded_, c.unicode(), 2);
        }
    }
    objects_.push_back({begin, static_cast<std::uint32_t>(static_cast<std::uint64_t>(encoded_.size()) - begin),
                        Kind::Encoded});
    const auto ref = static_cast<Ref>(objects_.size() - 1);
    strings_.insert(text, ref);
    return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::integer(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    const unsigned width = value < 0 ? 8 : byteWidth(bits);
    char bytes[9];
    bytes[0] = static_cast<char>(intMarker | std::countr_zero(width));
    for (unsigned i = 0; i < width; ++i) {
        bytes[1 + i] = static_cast<char>((bits >> (8 * (width - 1 - i))) & 0xFF);
    }
    return addScalar(integers_, bits, bytes, 1 + width);
}

BinaryPlistWriter::Ref BinaryPlistWriter::real(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    // A value that a float holds exactly takes 4 bytes (NaN never compares
    // equal, so it keeps its 8).
    const auto narrow = static_cast<float>(value);
    const bool fits = static_cast<double>(narrow) == value && std::signbit(narrow) == std::signbit(value);
    char bytes[9];
    if (fits) {
        const auto narrowBits = std::bit_cast<std::uint32_t>(narrow);
        bytes[0] = static_cast<char>(realMarker | 2);
        for (unsigned i = 0; i < 4; ++i) {
            bytes[1 + i] = static_cast<char>((narrowBits >> (8 * (3 - i))) & 0xFF);
        }
        return addScalar(reals_, bits, bytes, 5);
    }
    bytes[0] = static_cast<char>(realMarker | 3);
    for (unsigned i = 0; i < 8; ++i) {
        bytes[1 + i] = static_cast<char>((bits >> (8 * (7 - i))) & 0xFF);
    }
    return addScalar(reals_, bits, bytes, sizeof bytes);
}

BinaryPlistWriter::Ref BinaryPlistWriter::boolean(bool value) {
    const int index = value ? 1 : 0;
    if (!haveBoolean_[index]) {
        const char marker = static_cast<char>(value ? boolTrueMarker : boolFalseMarker);
        booleans_[index] = addEncoded(&marker, 1);
        haveBoolean_[index] = true;
    }
    return booleans_[index];
}

BinaryPlistWriter::Ref BinaryPlistWriter::date(double seconds) {
    const auto bits = std::bit_cast<std::uint64_t>(seconds);
    char bytes[9];
    bytes[0] = static_cast<char>(dateMarker | 3);
    for (unsigned i = 0; i < 8; ++i) {
        bytes[1 + i] = static_cast<char>((bits >> (8 * (7 - i))) & 0xFF);
    }
    return addScalar(dates_, bits, bytes, sizeof bytes);
}

BinaryPlistWriter::Ref BinaryPlistWriter::data(QByteArrayView bytes) {
    const QByteArray key = bytes.toByteArray();
    auto found = datas_.constFind(key);
    if (found != datas_.cend()) {
        return found.value();
    }
    QByteArray encoded;
    encoded.reserve(bytes.size() + 10);
    appendMarkerWithLength(encoded, dataMarker, static_cast<std::uint64_t>(bytes.size()));
    encoded.append(bytes);
    const Ref ref = addEncoded(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    datas_.insert(key, ref);
    return ref;
}

BinaryPlistWriter::Ref BinaryPlistWriter::uid(std::uint32_t value) {
    // A UID's low nibble is its byte count less one.
    const unsigned width = byteWidth(value);
    char bytes[5];
    bytes[0] = static_cast<char>(uidMarker | (width - 1));
    for (unsigned i = 0; i < width; ++i) {
        bytes[1 + i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
    }
    return addScalar(uids_, value, bytes, 1 + width);
}

BinaryPlistWriter::Ref BinaryPlistWriter::addContainer(Kind kind, std::span<const Ref> first,
                                                       std::span<const Ref> second) {
    objects_.push_back({static_cast<std::uint64_t>(refs_.size()), static_cast<std::uint32_t>(first.size()), kind});
    refs_.insert(refs_.end(), first.begin(), first.end());
    refs_.insert(refs_.end(), second.begin(), second.end());
    return static_cast<Ref>(objects_.size() - 1);
}

BinaryPlistWriter::Ref BinaryPlistWriter::array(std::span<const Ref> items) {
    return addContainer(Kind::Array, items, {});
}

BinaryPlistWriter::Ref BinaryPlistWriter::dictionary(std::span<const Ref> keys, std::span<const Ref> values) {
    // A key without a value (or the reverse) is left out.
    const std::size_t pairs = std::min(keys.size(), values.size());
    return addContainer(Kind::Dictionary, keys.first(pairs), values.first(pairs));
}

QByteArray BinaryPlistWriter::finish(Ref top) const {
    const std::uint64_t count = objects_.size();
    const unsigned refWidth = fewestBytes(count > 0 ? count - 1 : 0);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(8 + encoded_.size() + refs_.size() * refWidth + count * 14 + 32));
    out.append("bplist00", 8);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(count);
    for (const Object& object : objects_) {
        offsets.push_back(static_cast<std::uint64_t>(out.size()));
        if (object.kind == Kind::Encoded) {
            out.append(encoded_.constData() + object.begin, static_cast<qsizetype>(object.count));
            continue;
        }
        appendMarkerWithLength(out, object.kind == Kind::Array ? arrayMarker : dictMarker, object.count);
        const std::uint64_t members = object.kind == Kind::Array ? object.count : 2ull * object.count;
        for (std::uint64_t i = 0; i < members; ++i) {
            appendBigEndian(out, refs_[object.begin + i], refWidth);
        }
    }
    const auto tableOffset = static_cast<std::uint64_t>(out.size());
    const unsigned offsetWidth = fewestBytes(offsets.empty() ? 0 : offsets.back());
    for (std::uint64_t offset : offsets) {
        appendBigEndian(out, offset, offsetWidth);
    }
    // The trailer: six unused bytes, the widths, then the count, the root and
    // where the offsets begin.
    out.append(6, '\0');
    out.append(static_cast<char>(offsetWidth));
    out.append(static_cast<char>(refWidth));
    appendBigEndian(out, count, 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}
