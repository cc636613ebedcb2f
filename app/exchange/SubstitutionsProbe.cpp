#include "exchange/SubstitutionsProbe.h"

#include <QFile>
#include <QSet>
#include <QVariant>
#include <QXmlStreamReader>

#include <optional>

#include "exchange/ImportKinds.h"
#include "foundation/LWPropertyList.h"

namespace exchange {
namespace {

bool hasBothKeys(const QSet<QString>& keys) {
    return keys.contains(QStringLiteral("shortcut")) && keys.contains(QStringLiteral("phrase"));
}

// A whole small file in any form the property list reader takes.
bool wholeListsSubstitutions(const QByteArray& bytes) {
    const LWPropertyList::ReadResult read = LWPropertyList::read(bytes);
    if (!read.value || read.value->typeId() != QMetaType::QVariantList) {
        return false;
    }
    const QVariantList list = read.value->toList();
    if (list.isEmpty() || list.first().typeId() != QMetaType::QVariantMap) {
        return false;
    }
    const QVariantMap first = list.first().toMap();
    return first.contains(QStringLiteral("shortcut")) && first.contains(QStringLiteral("phrase"));
}

// The XML form's beginning: <plist><array><dict> and the keys of that first
// dictionary up to its end. A head that ends before the dictionary does
// answers no: a first entry longer than the probe is no export we know.
bool xmlHeadListsSubstitutions(const QByteArray& head) {
    QXmlStreamReader xml(head);
    enum class Step { Plist, Array, Dict, Keys } step = Step::Plist;
    QSet<QString> keys;
    int depth = 0;  // elements open inside the first dictionary
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::Invalid) {
            return false;
        }
        if (token == QXmlStreamReader::EndElement && step == Step::Keys) {
            if (depth == 0) {
                return hasBothKeys(keys);
            }
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        const QStringView name = xml.name();
        switch (step) {
            case Step::Plist:
                if (name != QLatin1String("plist")) {
                    return false;
                }
                step = Step::Array;
                break;
            case Step::Array:
                if (name != QLatin1String("array")) {
                    return false;
                }
                step = Step::Dict;
                break;
            case Step::Dict:
                if (name != QLatin1String("dict")) {
                    return false;
                }
                step = Step::Keys;
                break;
            case Step::Keys:
                if (depth == 0 && name == QLatin1String("key")) {
                    keys.insert(xml.readElementText());
                    if (xml.hasError()) {
                        return false;
                    }
                } else {
                    ++depth;
                }
                break;
        }
    }
    return false;
}

// The binary form, read object by object through its offset table: the top
// object, its first element and that dictionary's keys. Every number read
// is checked against the file's size before it is used.
class BinaryProbe {
  public:
    explicit BinaryProbe(QFile& file) : file_(file), size_(file.size()) {}

    bool listsSubstitutions() {
        if (size_ < 8 + 32) {
            return false;
        }
        const std::optional<QByteArray> trailer = readAt(size_ - 32, 32);
        if (!trailer) {
            return false;
        }
        offsetSize_ = static_cast<quint8>(trailer->at(6));
        refSize_ = static_cast<quint8>(trailer->at(7));
        objectCount_ = bigEndian(trailer->constData() + 8, 8);
        const quint64 top = bigEndian(trailer->constData() + 16, 8);
        tableOffset_ = bigEndian(trailer->constData() + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || objectCount_ == 0 ||
            top >= objectCount_ || tableOffset_ >= quint64(size_) ||
            objectCount_ > (quint64(size_) - tableOffset_) / offsetSize_) {
            return false;
        }
        const std::optional<Container> array = container(top, 0xA);
        if (!array || array->count == 0) {
            return false;
        }
        const std::optional<quint64> firstRef = ref(array->refsAt);
        if (!firstRef) {
            return false;
        }
        const std::optional<Container> dict = container(*firstRef, 0xD);
        // An exported entry holds a few keys: more is no export we know.
        if (!dict || dict->count > 64) {
            return false;
        }
        QSet<QString> keys;
        for (quint64 i = 0; i < dict->count; ++i) {
            const std::optional<quint64> keyRef = ref(dict->refsAt + i * refSize_);
            if (!keyRef) {
                return false;
            }
            if (const std::optional<QString> key = shortText(*keyRef)) {
                keys.insert(*key);
            }
        }
        return hasBothKeys(keys);
    }

  private:
    struct Container {
        quint64 count = 0;
        qint64 refsAt = 0;
    };

    static quint64 bigEndian(const char* bytes, int length) {
        quint64 value = 0;
        for (int i = 0; i < length; ++i) {
            value = (value << 8) | static_cast<quint8>(bytes[i]);
        }
        return value;
    }

    std::optional<QByteArray> readAt(qint64 offset, qint64 length) {
        if (offset < 0 || length < 0 || offset > size_ || length > size_ - offset || !file_.seek(offset)) {
            return std::nullopt;
        }
        QByteArray bytes = file_.read(length);
        if (bytes.size() != length) {
            return std::nullopt;
        }
        return bytes;
    }

    std::optional<quint64> number(qint64 offset, int length) {
        const std::optional<QByteArray> bytes = readAt(offset, length);
        if (!bytes) {
            return std::nullopt;
        }
        return bigEndian(bytes->constData(), length);
    }

    std::optional<quint64> ref(qint64 offset) {
        const std::optional<quint64> value = number(offset, refSize_);
        if (!value || *value >= objectCount_) {
            return std::nullopt;
        }
        return value;
    }

    std::optional<qint64> objectOffset(quint64 object) {
        const std::optional<quint64> offset = number(qint64(tableOffset_ + object * offsetSize_), offsetSize_);
        if (!offset || *offset < 8 || *offset >= tableOffset_) {
            return std::nullopt;
        }
        return qint64(*offset);
    }

    // An object's marker and count (a low nibble of 15 is followed by the
    // count as an integer object), and where what follows them starts.
    struct Head {
        quint8 type = 0;
        quint64 count = 0;
        qint64 bodyAt = 0;
    };
    std::optional<Head> head(quint64 object) {
        const std::optional<qint64> at = objectOffset(object);
        if (!at) {
            return std::nullopt;
        }
        const std::optional<quint64> marker = number(*at, 1);
        if (!marker) {
            return std::nullopt;
        }
        Head result{quint8(*marker >> 4), *marker & 0xF, *at + 1};
        if (result.count == 0xF) {
            const std::optional<quint64> intMarker = number(result.bodyAt, 1);
            if (!intMarker || (*intMarker >> 4) != 0x1 || (*intMarker & 0xF) > 3) {
                return std::nullopt;
            }
            const int length = 1 << (*intMarker & 0xF);
            const std::optional<quint64> count = number(result.bodyAt + 1, length);
            if (!count) {
                return std::nullopt;
            }
            result.count = *count;
            result.bodyAt += 1 + length;
        }
        return result;
    }

    std::optional<Container> container(quint64 object, quint8 type) {
        const std::optional<Head> found = head(object);
        if (!found || found->type != type) {
            return std::nullopt;
        }
        // A dictionary lists its keys' references, then its values'; they
        // all lie before the offset table (only the first few are read).
        const quint64 refs = type == 0xD ? 2 : 1;
        const quint64 room = tableOffset_ - quint64(found->bodyAt);
        if (quint64(found->bodyAt) > tableOffset_ || found->count > room / refs / quint64(refSize_)) {
            return std::nullopt;
        }
        return Container{found->count, found->bodyAt};
    }

    // A key: an ASCII or UTF-16 text of at most 64 characters.
    std::optional<QString> shortText(quint64 object) {
        const std::optional<Head> found = head(object);
        if (!found || found->count > 64 || (found->type != 0x5 && found->type != 0x6)) {
            return std::nullopt;
        }
        const qint64 length = qint64(found->count) * (found->type == 0x6 ? 2 : 1);
        const std::optional<QByteArray> bytes = readAt(found->bodyAt, length);
        if (!bytes) {
            return std::nullopt;
        }
        if (found->type == 0x5) {
            return QString::fromLatin1(*bytes);
        }
        QString text;
        for (qint64 i = 0; i + 1 < length; i += 2) {
            text.append(QChar(char16_t(bigEndian(bytes->constData() + i, 2))));
        }
        return text;
    }

    QFile& file_;
    qint64 size_ = 0;
    int offsetSize_ = 0;
    int refSize_ = 0;
    quint64 objectCount_ = 0;
    quint64 tableOffset_ = 0;
};

}  // namespace

bool looksLikeTextSubstitutions(const QString& path) {
    const qint64 size = regularFileSize(path);
    if (size < 0 || size > maxImportFileBytes) {
        return false;
    }
    if (size <= substitutionsProbeBytes) {
        const std::optional<QByteArray> bytes = readRegularFile(path, substitutionsProbeBytes);
        return bytes && wholeListsSubstitutions(*bytes);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray head = file.read(substitutionsProbeBytes);
    if (head.startsWith("bplist00")) {
        return BinaryProbe(file).listsSubstitutions();
    }
    return xmlHeadListsSubstitutions(head);
}

}  // namespace exchange
