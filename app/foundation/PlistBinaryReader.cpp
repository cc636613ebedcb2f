// The binary form: "bplist00", the objects, a table of their offsets, and a
// 32-byte trailer that says how wide offsets and references are, how many
// objects there are, which one is the root and where the table starts. Every
// number in it comes from outside and is checked before it is used.
#include "foundation/PlistDocument.h"

#include <cstring>

namespace PlistDocument::internal {
namespace {

constexpr qsizetype binaryHeaderSize = 8;
constexpr qsizetype binaryTrailerSize = 32;

std::uint64_t bigEndianNumber(const unsigned char* bytes, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

class BinaryObjects {
  public:
    BinaryObjects(const QByteArray& bytes, Document& document, const Limits& limits)
        : bytes_(reinterpret_cast<const unsigned char*>(bytes.constData())),
          document_(document),
          limits_(limits) {}

    QString error;

    bool run(qsizetype size) {
        const unsigned char* trailer = bytes_ + size - binaryTrailerSize;
        offsetWidth_ = trailer[6];
        refWidth_ = trailer[7];
        const std::uint64_t objectCount = bigEndianNumber(trailer + 8, 8);
        const std::uint64_t top = bigEndianNumber(trailer + 16, 8);
        const std::uint64_t tableStart = bigEndianNumber(trailer + 24, 8);
        const auto tableEnd = static_cast<std::uint64_t>(size - binaryTrailerSize);
        if (offsetWidth_ < 1 || offsetWidth_ > 8 || refWidth_ < 1 || refWidth_ > 8) {
            return fail(QStringLiteral("its trailer gives offsets of %1 and references of %2 bytes")
                            .arg(offsetWidth_)
                            .arg(refWidth_));
        }
        if (tableStart < binaryHeaderSize + 1 || tableStart > tableEnd) {
            return fail(QStringLiteral("its offset table starts outside the file"));
        }
        // Every object takes a byte at least, and every offset its width.
        if (objectCount == 0 || objectCount > tableStart - binaryHeaderSize ||
            objectCount > (tableEnd - tableStart) / offsetWidth_) {
            return fail(
                QStringLiteral("its trailer counts %1 objects, which do not fit in the file")
                    .arg(objectCount));
        }
        if (objectCount > limits_.maxObjects) {
            return fail(QStringLiteral("it holds %1 objects, more than the %2 allowed")
                            .arg(objectCount)
                            .arg(limits_.maxObjects));
        }
        if (top >= objectCount) {
            return fail(QStringLiteral("its root is object %1 of %2").arg(top).arg(objectCount));
        }
        objectCount_ = objectCount;
        objectsEnd_ = tableStart;
        document_.nodes.resize(static_cast<std::size_t>(objectCount));
        document_.root = static_cast<std::uint32_t>(top);
        // Objects never share bytes, so together they fit between the header
        // and the table; a table whose offsets point into one large object
        // again and again is refused before it costs more than the file.
        std::uint64_t covered = 0;
        const unsigned char* table = bytes_ + tableStart;
        for (std::uint64_t i = 0; i < objectCount; ++i) {
            const std::uint64_t offset = bigEndianNumber(table + i * offsetWidth_, offsetWidth_);
            if (offset < binaryHeaderSize || offset >= objectsEnd_) {
                return fail(QStringLiteral("object %1 lies outside the objects").arg(i));
            }
            std::uint64_t length = 0;
            if (!readObject(static_cast<std::uint32_t>(i), offset, &length)) {
                return false;
            }
            covered += length;
            if (covered > objectsEnd_ - binaryHeaderSize) {
                return fail(QStringLiteral("its objects overlap"));
            }
        }
        for (const Node& n : document_.nodes) {
            if (n.kind != Kind::Dictionary) {
                continue;
            }
            for (std::uint32_t i = 0; i < n.count; ++i) {
                if (document_.kind(document_.keyAt(n, i)) != Kind::Text) {
                    return fail(QStringLiteral("a dictionary key is not a text"));
                }
            }
        }
        return true;
    }

  private:
    bool fail(const QString& why) {
        if (error.isEmpty()) {
            error = why;
        }
        return false;
    }

    // The count in a marker's low four bits, or in the integer after it
    // when they are all set. `at` moves past what was read.
    bool readCount(unsigned info, std::uint64_t* at, std::uint64_t* count) {
        if (info != 0x0F) {
            *count = info;
            return true;
        }
        if (*at >= objectsEnd_) {
            return fail(QStringLiteral("an object's length lies past the objects"));
        }
        const unsigned marker = bytes_[*at];
        const unsigned widthPower = marker & 0x0F;
        if ((marker >> 4) != 0x1 || widthPower > 3) {
            return fail(QStringLiteral("an object's length is not a number"));
        }
        const int width = 1 << widthPower;
        if (objectsEnd_ - *at - 1 < static_cast<std::uint64_t>(width)) {
            return fail(QStringLiteral("an object's length lies past the objects"));
        }
        *count = bigEndianNumber(bytes_ + *at + 1, width);
        *at += 1 + width;
        return true;
    }

    // Whether `size` bytes from `at` lie inside the objects.
    bool fits(std::uint64_t at, std::uint64_t size) const {
        return at <= objectsEnd_ && size <= objectsEnd_ - at;
    }

    bool readObject(std::uint32_t index, std::uint64_t offset, std::uint64_t* length) {
        Node& n = document_.nodes[index];
        const unsigned marker = bytes_[offset];
        const unsigned type = marker >> 4;
        const unsigned info = marker & 0x0F;
        std::uint64_t at = offset + 1;
        switch (type) {
            case 0x0:
                if (info != 0x8 && info != 0x9) {
                    return fail(QStringLiteral("object %1 is of an unknown kind (0x%2)")
                                    .arg(index)
                                    .arg(marker, 2, 16, QChar(u'0')));
                }
                n.kind = Kind::Boolean;
                n.boolean = info == 0x9;
                break;
            case 0x1: {
                if (info > 4) {
                    return fail(
                        QStringLiteral("object %1 is a number of an unknown width").arg(index));
                }
                const std::uint64_t width = 1ull << info;
                if (!fits(at, width)) {
                    return fail(QStringLiteral("object %1 lies past the objects").arg(index));
                }
                // A 16-byte number keeps its low eight bytes; eight bytes are
                // signed, fewer unsigned.
                const int used = width > 8 ? 8 : static_cast<int>(width);
                n.kind = Kind::Integer;
                n.integer =
                    static_cast<std::int64_t>(bigEndianNumber(bytes_ + at + (width - used), used));
                at += width;
                break;
            }
            case 0x2:
            case 0x3: {
                if (info != 2 && info != 3) {
                    return fail(QStringLiteral("object %1 is a real number of an unknown width")
                                    .arg(index));
                }
                const int width = 1 << info;
                if (!fits(at, width)) {
                    return fail(QStringLiteral("object %1 lies past the objects").arg(index));
                }
                const std::uint64_t bits = bigEndianNumber(bytes_ + at, width);
                if (width == 4) {
                    float narrow = 0;
                    const auto narrowBits = static_cast<std::uint32_t>(bits);
                    std::memcpy(&narrow, &narrowBits, sizeof narrow);
                    n.real = narrow;
                } else {
                    std::memcpy(&n.real, &bits, sizeof n.real);
                }
                n.kind = type == 0x2 ? Kind::Real : Kind::Date;
                at += width;
                break;
            }
            case 0x4:
            case 0x5:
            case 0x6:
            case 0x7: {
                std::uint64_t count = 0;
                if (!readCount(info, &at, &count)) {
                    return false;
                }
                const std::uint64_t unit = type == 0x6 ? 2 : 1;
                if (count > (objectsEnd_ - at) / unit) {
                    return fail(
                        QStringLiteral("object %1 is longer than the objects left").arg(index));
                }
                n.kind = type == 0x4 ? Kind::Data : Kind::Text;
                n.encoding = type == 0x6 ? TextEncoding::Utf16BigEndian : TextEncoding::Utf8;
                n.first = static_cast<std::uint32_t>(at);
                n.count = static_cast<std::uint32_t>(count * unit);
                at += count * unit;
                break;
            }
            case 0x8: {
                const std::uint64_t width = info + 1;
                if (width > 8 || !fits(at, width)) {
                    return fail(
                        QStringLiteral("object %1 is a reference that does not fit").arg(index));
                }
                n.kind = Kind::Uid;
                n.uid = bigEndianNumber(bytes_ + at, static_cast<int>(width));
                at += width;
                break;
            }
            case 0xA:
            case 0xC:  // a set reads as an array
            case 0xD: {
                std::uint64_t count = 0;
                if (!readCount(info, &at, &count)) {
                    return false;
                }
                const std::uint64_t refs = type == 0xD ? 2 * count : count;
                if (count > objectsEnd_ || refs > (objectsEnd_ - at) / refWidth_) {
                    return fail(QStringLiteral("object %1 holds more members than the objects left")
                                    .arg(index));
                }
                n.kind = type == 0xD ? Kind::Dictionary : Kind::Array;
                n.first = static_cast<std::uint32_t>(document_.refs.size());
                n.count = static_cast<std::uint32_t>(count);
                for (std::uint64_t i = 0; i < refs; ++i) {
                    const std::uint64_t ref =
                        bigEndianNumber(bytes_ + at + i * refWidth_, refWidth_);
                    if (ref >= objectCount_) {
                        return fail(
                            QStringLiteral("a reference points outside the list (%1 of %2 objects)")
                                .arg(ref)
                                .arg(objectCount_));
                    }
                    document_.refs.push_back(static_cast<std::uint32_t>(ref));
                }
                at += refs * refWidth_;
                break;
            }
            default:
                return fail(QStringLiteral("object %1 is of an unknown kind (0x%2)")
                                .arg(index)
                                .arg(marker, 2, 16, QChar(u'0')));
        }
        *length = at - offset;
        return true;
    }

    const unsigned char* bytes_;
    Document& document_;
    const Limits& limits_;
    int offsetWidth_ = 0;
    int refWidth_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t objectsEnd_ = 0;
};

}  // namespace

ReadResult readBinary(const QByteArray& bytes, const Limits& limits) {
    ReadResult result;
    if (!bytes.startsWith("bplist00")) {
        result.error = QStringLiteral("damaged binary property list: only version 00 is read");
        result.damaged = true;
        return result;
    }
    if (bytes.size() < binaryHeaderSize + 1 + binaryTrailerSize) {
        result.error = QStringLiteral("damaged binary property list: it is too short");
        result.damaged = true;
        return result;
    }
    result.document.storage = bytes;
    BinaryObjects objects(bytes, result.document, limits);
    if (!objects.run(bytes.size())) {
        result.error = QStringLiteral("damaged binary property list: ") + objects.error;
        result.damaged = true;
        result.document = {};
        return result;
    }
    measure(result.document, limits, &result.error);
    if (!result.error.isEmpty()) {
        result.document = {};
    }
    return result;
}

}  // namespace PlistDocument::internal
