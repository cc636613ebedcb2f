#include "model/setfiles/KeyedArchive.h"

#include "model/setfiles/BinaryPlistWriter.h"

#include <QDateTime>
#include <QHash>
#include <QUuid>
#include <QVarLengthArray>

#include <cstdint>
#include <vector>

namespace {

// Seconds between the Unix epoch and the archive's reference date 2001-01-01 UTC.
constexpr qint64 referenceDateOffset = 978307200;

const QStringList& hierarchyOf(const QString& className) {
    static const QHash<QString, QStringList> known = {
        {QStringLiteral("NSMutableArray"), {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), QStringLiteral("NSObject")}},
        {QStringLiteral("NSMutableDictionary"), {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSObject")}},
        {QStringLiteral("NSDate"), {QStringLiteral("NSDate"), QStringLiteral("NSObject")}},
        {QStringLiteral("NSUUID"), {QStringLiteral("NSUUID"), QStringLiteral("NSObject")}},
    };
    static QHash<QString, QStringList> others;
    auto found = known.find(className);
    if (found != known.end()) {
        return found.value();
    }
    auto& entry = others[className];
    if (entry.isEmpty()) {
        entry = {className, QStringLiteral("NSObject")};
    }
    return entry;
}

// Builds "$objects" straight into a binary property list table: each
// archived object is one entry of the table, and the UID of an object is its
// index in "$objects".
class Encoder {
  public:
    using Ref = BinaryPlistWriter::Ref;

    Encoder() {
        objects_.push_back(writer_.string(QStringLiteral("$null")));
        classKey_ = writer_.string(QStringLiteral("$class"));
    }

    BinaryPlistWriter& writer() { return writer_; }

    // "$objects": every place reserved for a container is filled by now.
    Ref objectsArray() { return writer_.array(objects_); }

    // The UID of the value in "$objects" (0: no object).
    std::uint32_t reference(const QVariant& value) {
        if (!value.isValid()) {
            return 0;
        }
        const int type = value.typeId();
        if (type == QMetaType::QString) {
            const QString text = value.toString();
            auto found = strings_.find(text);
            if (found != strings_.end()) {
                return found.value();
            }
            const std::uint32_t uid = append(writer_.string(text));
            strings_.insert(text, uid);
            return uid;
        }
        if (type == QMetaType::Bool) {
            return append(writer_.boolean(value.toBool()));
        }
        if (type == QMetaType::Double || type == QMetaType::Float) {
            return append(writer_.real(value.toDouble()));
        }
        if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
            type == QMetaType::ULongLong || type == QMetaType::Long || type == QMetaType::Short) {
            return append(writer_.integer(value.toLongLong()));
        }
        if (type == QMetaType::QByteArray) {
            return append(writer_.data(value.toByteArray()));
        }
        if (type == QMetaType::QDateTime) {
            // The whole milliseconds are taken from the reference date first,
            // so that one division is the only rounding and a reader that
            // rounds gets the same millisecond back, before 2001 as after.
            const double seconds =
                static_cast<double>(value.toDateTime().toMSecsSinceEpoch() - referenceDateOffset * 1000) / 1000.0;
            const std::uint32_t uid = reserve();
            fill(uid, {writer_.string(QStringLiteral("NS.time"))}, {writer_.real(seconds)}, QStringLiteral("NSDate"));
            return uid;
        }
        if (type == QMetaType::QUuid) {
            const QByteArray bytes = value.toUuid().toRfc4122();
            const std::uint32_t uid = reserve();
            fill(uid, {writer_.string(QStringLiteral("NS.uuidbytes"))}, {writer_.data(bytes)}, QStringLiteral("NSUUID"));
            return uid;
        }
        if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
            const QVariantList list = value.toList();
            const std::uint32_t uid = reserve();
            std::vector<Ref> items;
            items.reserve(static_cast<std::size_t>(list.size()));
            for (const QVariant& item : list) {
                items.push_back(writer_.uid(reference(item)));
            }
            fill(uid, {writer_.string(QStringLiteral("NS.objects"))}, {writer_.array(items)},
                 QStringLiteral("NSMutableArray"));
            return uid;
        }
        if (type == QMetaType::QVariantMap) {
            const QVariantMap map = value.toMap();
            const std::uint32_t uid = reserve();
            std::vector<Ref> keys;
            std::vector<Ref> values;
            keys.reserve(static_cast<std::size_t>(map.size()));
            values.reserve(static_cast<std::size_t>(map.size()));
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                keys.push_back(writer_.uid(reference(it.key())));
                values.push_back(writer_.uid(reference(it.value())));
            }
            fill(uid, {writer_.string(QStringLiteral("NS.keys")), writer_.string(QStringLiteral("NS.objects"))},
                 {writer_.array(keys), writer_.array(values)}, QStringLiteral("NSMutableDictionary"));
            return uid;
        }
        if (const ArchivedObject* object = KeyedArchive::asObject(value)) {
            const std::uint32_t uid = reserve();
            MemberRefs keys;
            MemberRefs values;
            for (const auto& [name, field] : object->fields.entries()) {
                const int fieldType = field.typeId();
                Ref fieldValue = 0;
                if (fieldType == QMetaType::Bool) {
                    fieldValue = writer_.boolean(field.toBool());
                } else if (fieldType == QMetaType::Double || fieldType == QMetaType::Float) {
                    fieldValue = writer_.real(field.toDouble());
                } else if (fieldType == QMetaType::Int || fieldType == QMetaType::LongLong ||
                           fieldType == QMetaType::UInt || fieldType == QMetaType::ULongLong) {
                    fieldValue = writer_.integer(field.toLongLong());
                } else if (field.isValid()) {
                    fieldValue = writer_.uid(reference(field));
                } else {
                    continue;
                }
                setMember(keys, values, writer_.string(name), fieldValue);
            }
            fill(uid, std::move(keys), std::move(values), object->className);
            return uid;
        }
        // Anything else is written as its text.
        return reference(QVariant(value.toString()));
    }

  private:
    using MemberRefs = QVarLengthArray<Ref, 24>;

    std::uint32_t append(Ref ref) {
        objects_.push_back(ref);
        return static_cast<std::uint32_t>(objects_.size() - 1);
    }
    // A place for a container, taken before its members so that it comes first.
    std::uint32_t reserve() { return append(0); }
    // A key listed twice keeps its first place and its last value.
    static void setMember(MemberRefs& keys, MemberRefs& values, Ref key, Ref value) {
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) {
                values[i] = value;
                return;
            }
        }
        keys.append(key);
        values.append(value);
    }
    void fill(std::uint32_t uid, MemberRefs keys, MemberRefs values, const QString& className) {
        setMember(keys, values, classKey_, writer_.uid(classReference(className)));
        objects_[uid] = writer_.dictionary(keys, values);
    }
    std::uint32_t classReference(const QString& className) {
        auto found = classes_.find(className);
        if (found != classes_.end()) {
            return found.value();
        }
        std::vector<Ref> chain;
        for (const QString& name : hierarchyOf(className)) {
            chain.push_back(writer_.string(name));
        }
        const Ref keys[] = {writer_.string(QStringLiteral("$classname")), writer_.string(QStringLiteral("$classes"))};
        const Ref values[] = {writer_.string(className), writer_.array(chain)};
        const std::uint32_t uid = append(writer_.dictionary(keys, values));
        classes_.insert(className, uid);
        return uid;
    }

    BinaryPlistWriter writer_;
    Ref classKey_ = 0;
    std::vector<Ref> objects_;  // the table entry of each archived object, by UID
    QHash<QString, std::uint32_t> strings_;
    QHash<QString, std::uint32_t> classes_;
};

}  // namespace

namespace KeyedArchive {

QByteArray encode(const QVariantMap& top) {
    Encoder encoder;
    BinaryPlistWriter& writer = encoder.writer();
    std::vector<BinaryPlistWriter::Ref> topKeys;
    std::vector<BinaryPlistWriter::Ref> topValues;
    for (auto it = top.cbegin(); it != top.cend(); ++it) {
        topKeys.push_back(writer.string(it.key()));
        topValues.push_back(writer.uid(encoder.reference(it.value())));
    }
    const BinaryPlistWriter::Ref keys[] = {
        writer.string(QStringLiteral("$version")), writer.string(QStringLiteral("$archiver")),
        writer.string(QStringLiteral("$top")), writer.string(QStringLiteral("$objects"))};
    const BinaryPlistWriter::Ref values[] = {writer.integer(100000), writer.string(QStringLiteral("NSKeyedArchiver")),
                                             writer.dictionary(topKeys, topValues), encoder.objectsArray()};
    return writer.finish(writer.dictionary(keys, values));
}

}  // namespace KeyedArchive

namespace ArchiveScrambler {

void prepareArchiveData(QByteArray& data) {
    // An 8-bit linear congruential key stream (full period: odd increment,
    // multiplier one more than a multiple of four) started from the length.
    constexpr std::uint8_t multiplier = 0x65;
    constexpr std::uint8_t increment = 0x3B;
    auto state = static_cast<std::uint8_t>(data.size() & 0xFF);
    char* bytes = data.data();
    for (qsizetype i = 0; i < data.size(); ++i) {
        state = static_cast<std::uint8_t>(state * multiplier + increment);
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ state);
    }
}

}  // namespace ArchiveScrambler
