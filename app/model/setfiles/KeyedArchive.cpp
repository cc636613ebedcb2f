#include "model/setfiles/KeyedArchive.h"

#include "model/setfiles/BinaryPlistWriter.h"

#include <QDateTime>
#include <QHash>
#include <QUuid>
#include <QVarLengthArray>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>
#include <memory>

namespace {

// Seconds between the Unix epoch and the archive's reference date 2001-01-01 UTC.
constexpr qint64 referenceDateOffset = 978307200;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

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

// The members of an array in order. libplist finds an item by index and
// counts an array by walking its nodes, so indexing in a loop is quadratic:
// collect the members once with its iterator.
std::vector<plist_t> arrayItems(plist_t array) {
    std::vector<plist_t> items;
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    if (iter == nullptr) {
        return items;
    }
    while (true) {
        plist_t item = nullptr;
        plist_array_next_item(array, iter, &item);
        if (item == nullptr) {
            break;
        }
        items.push_back(item);
    }
    std::free(iter);
    return items;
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
            const double seconds =
                static_cast<double>(value.toDateTime().toMSecsSinceEpoch()) / 1000.0 - referenceDateOffset;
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

// Texts and data are read in place (libplist's getters that copy would
// allocate once more per value).
QString stringValue(plist_t node) {
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text != nullptr ? QString::fromUtf8(text, static_cast<qsizetype>(length)) : QString();
}

QByteArray dataValue(plist_t node) {
    uint64_t length = 0;
    const char* data = plist_get_data_ptr(node, &length);
    return data != nullptr ? QByteArray(data, static_cast<qsizetype>(length)) : QByteArray();
}

std::optional<double> numberValue(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return value;
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return static_cast<double>(static_cast<int64_t>(value));
        }
        default:
            return std::nullopt;
    }
}

// The members of a dictionary node in order: its key nodes and values.
// libplist finds a member by walking every key before it, and the nodes of a
// large archive lie far apart in memory, so an object's members are walked
// once and looked up in this list.
using DictMembers = QVarLengthArray<std::pair<plist_t, plist_t>, 24>;

void collectMembers(plist_t dict, DictMembers& members) {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    if (iter == nullptr) {
        return;
    }
    for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, nullptr, &value);
        if (value == nullptr) {
            break;
        }
        members.append({plist_dict_item_get_key(value), value});
    }
    std::free(iter);
}

// The value of the first member with the key, or none.
plist_t memberNamed(const DictMembers& members, const char* key) {
    for (const auto& [keyNode, value] : members) {
        if (plist_key_val_compare(keyNode, key) == 0) {
            return value;
        }
    }
    return nullptr;
}

// The classes the decoder knows by name; every other class is the
// application's own (or refused, or read as a dictionary).
enum class ClassKind : std::uint8_t { Array, Dictionary, Date, Uuid, String, Data, Other };

ClassKind classKindOf(const QString& name) {
    if (name == QLatin1String("NSArray") || name == QLatin1String("NSMutableArray") ||
        name == QLatin1String("NSSet") || name == QLatin1String("NSMutableSet")) {
        return ClassKind::Array;
    }
    if (name == QLatin1String("NSDictionary") || name == QLatin1String("NSMutableDictionary")) {
        return ClassKind::Dictionary;
    }
    if (name == QLatin1String("NSDate")) {
        return ClassKind::Date;
    }
    if (name == QLatin1String("NSUUID")) {
        return ClassKind::Uuid;
    }
    if (name == QLatin1String("NSString") || name == QLatin1String("NSMutableString")) {
        return ClassKind::String;
    }
    if (name == QLatin1String("NSData") || name == QLatin1String("NSMutableData")) {
        return ClassKind::Data;
    }
    return ClassKind::Other;
}

class Decoder {
  public:
    Decoder(plist_t objects, const KeyedArchive::Limits& limits)
        : items_(arrayItems(objects)), limits_(limits) {
        count_ = items_.size();
        // Indexed by UID: a hash per object costs more than the whole value.
        memo_.resize(count_);
        height_.resize(count_, 0);
        state_.resize(count_, State::Unseen);
        classOfUid_.resize(count_, -1);
    }

    QString error;

    // Decodes the object with the UID; sets error on refusal.
    QVariant object(std::uint64_t uid, int depth) {
        if (!error.isEmpty()) {
            return {};
        }
        if (uid == 0) {
            return {};
        }
        if (uid >= count_) {
            fail(QStringLiteral("a reference points outside the archive (%1 of %2 objects)").arg(uid).arg(count_));
            return {};
        }
        if (depth > limits_.maxDepth) {
            fail(QStringLiteral("the archive is nested deeper than %1 levels").arg(limits_.maxDepth));
            return {};
        }
        const auto index = static_cast<std::size_t>(uid);
        if (state_[index] == State::Done) {
            // A shared object counts its own nesting wherever it is met again.
            if (depth + height_[index] > limits_.maxDepth) {
                fail(QStringLiteral("the archive is nested deeper than %1 levels").arg(limits_.maxDepth));
                return {};
            }
            deepest_ = std::max(deepest_, depth + height_[index]);
            return memo_[index];
        }
        if (state_[index] == State::InProgress) {
            fail(QStringLiteral("the archive refers to itself in a cycle (object %1)").arg(uid));
            return {};
        }
        state_[index] = State::InProgress;
        const int outerDeepest = std::exchange(deepest_, depth);
        QVariant result = decodeNode(items_[index], depth);
        if (error.isEmpty()) {
            state_[index] = State::Done;
            memo_[index] = result;
            height_[index] = deepest_ - depth;
        } else {
            state_[index] = State::Unseen;
        }
        deepest_ = std::max(outerDeepest, deepest_);
        return result;
    }

    // A value that sits in a field: inline scalar or reference.
    QVariant fieldValue(plist_t node, int depth) {
        switch (plist_get_node_type(node)) {
            case PLIST_UID: {
                uint64_t uid = 0;
                plist_get_uid_val(node, &uid);
                return object(uid, depth + 1);
            }
            case PLIST_BOOLEAN: {
                uint8_t value = 0;
                plist_get_bool_val(node, &value);
                return bool(value != 0);
            }
            case PLIST_UINT: {
                uint64_t value = 0;
                plist_get_uint_val(node, &value);
                return static_cast<qint64>(value);
            }
            case PLIST_REAL:
                return *numberValue(node);
            case PLIST_STRING:
                return stringValue(node);
            case PLIST_DATA:
                return dataValue(node);
            default:
                fail(QStringLiteral("a field holds a value of an unexpected kind"));
                return {};
        }
    }

  private:
    enum class State : std::uint8_t { Unseen, InProgress, Done };

    struct ClassInfo {
        QString name;
        ClassKind kind = ClassKind::Other;
        bool allowed = false;
        // The field names met so far in objects of this class, by position:
        // objects of one class mostly list the same fields in the same order,
        // so a name is compared in place and its text made only once.
        std::vector<std::pair<QByteArray, QString>> fieldNames;
    };

    void fail(const QString& why) {
        if (error.isEmpty()) {
            error = why;
        }
    }

    QList<std::uint64_t> uidList(plist_t array) {
        QList<std::uint64_t> uids;
        if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) {
            fail(QStringLiteral("a collection has no member list"));
            return uids;
        }
        const std::vector<plist_t> items = arrayItems(array);
        const std::size_t size = items.size();
        if (static_cast<qsizetype>(size) > limits_.maxObjects) {
            fail(QStringLiteral("a collection holds %1 members, more than the %2 allowed")
                     .arg(size).arg(limits_.maxObjects));
            return uids;
        }
        uids.reserve(static_cast<qsizetype>(size));
        for (plist_t item : items) {
            if (plist_get_node_type(item) != PLIST_UID) {
                fail(QStringLiteral("a collection member is not a reference"));
                return {};
            }
            uint64_t uid = 0;
            plist_get_uid_val(item, &uid);
            uids.append(uid);
        }
        return uids;
    }

    QVariant decodeNode(plist_t node, int depth) {
        switch (plist_get_node_type(node)) {
            case PLIST_STRING:
                return stringValue(node);
            case PLIST_DATA:
                return dataValue(node);
            case PLIST_BOOLEAN:
            case PLIST_UINT:
            case PLIST_REAL:
                return fieldValue(node, depth);
            case PLIST_DICT:
                return decodeDict(node, depth);
            default:
                fail(QStringLiteral("the archive holds an object of an unexpected kind"));
                return {};
        }
    }

    // The class of an object, read once per class.
    ClassInfo* classOf(const DictMembers& members) {
        plist_t classRef = memberNamed(members, "$class");
        if (classRef == nullptr || plist_get_node_type(classRef) != PLIST_UID) {
            fail(QStringLiteral("an object has no class"));
            return nullptr;
        }
        uint64_t uid = 0;
        plist_get_uid_val(classRef, &uid);
        if (uid == 0 || uid >= count_) {
            fail(QStringLiteral("an object's class reference points outside the archive"));
            return nullptr;
        }
        const auto index = static_cast<std::size_t>(uid);
        if (classOfUid_[index] >= 0) {
            return &classes_[static_cast<std::size_t>(classOfUid_[index])];
        }
        plist_t classDict = items_[index];
        plist_t name = classDict != nullptr && plist_get_node_type(classDict) == PLIST_DICT
                           ? plist_dict_get_item(classDict, "$classname")
                           : nullptr;
        if (name == nullptr || plist_get_node_type(name) != PLIST_STRING) {
            fail(QStringLiteral("an object's class has no name"));
            return nullptr;
        }
        ClassInfo info;
        info.name = stringValue(name);
        info.kind = classKindOf(info.name);
        info.allowed = limits_.allowedClasses.contains(info.name);
        classOfUid_[index] = static_cast<int>(classes_.size());
        classes_.push_back(std::move(info));
        return &classes_.back();
    }

    // The name of the field at `position` of an object of the class.
    const QString& fieldName(ClassInfo& info, std::size_t position, plist_t keyNode) {
        if (position < info.fieldNames.size() &&
            plist_key_val_compare(keyNode, info.fieldNames[position].first.constData()) == 0) {
            return info.fieldNames[position].second;
        }
        char* key = nullptr;
        plist_get_key_val(keyNode, &key);
        QByteArray bytes(key != nullptr ? key : "");
        free(key);
        QString name = QString::fromUtf8(bytes);
        if (position < info.fieldNames.size()) {
            info.fieldNames[position] = {std::move(bytes), std::move(name)};
        } else {
            info.fieldNames.resize(position + 1);
            info.fieldNames[position] = {std::move(bytes), std::move(name)};
        }
        return info.fieldNames[position].second;
    }

    QVariant decodeDict(plist_t dict, int depth) {
        DictMembers members;
        collectMembers(dict, members);
        // classes_ may grow below (a field's own class), so the class is held by index.
        ClassInfo* found = classOf(members);
        if (found == nullptr || !error.isEmpty()) {
            return {};
        }
        const std::size_t classIndex = static_cast<std::size_t>(found - classes_.data());
        switch (found->kind) {
            case ClassKind::Array: {
                QVariantList list;
                const QList<std::uint64_t> uids = uidList(memberNamed(members, "NS.objects"));
                list.reserve(uids.size());
                for (std::uint64_t uid : uids) {
                    list.append(object(uid, depth + 1));
                    if (!error.isEmpty()) {
                        return {};
                    }
                }
                return list;
            }
            case ClassKind::Dictionary:
                return decodeDictionary(members, depth);
            case ClassKind::Date: {
                plist_t time = memberNamed(members, "NS.time");
                const std::optional<double> seconds = time != nullptr ? numberValue(time) : std::nullopt;
                if (!seconds || !std::isfinite(*seconds) || std::abs(*seconds) > 1e11) {
                    fail(QStringLiteral("a date has no usable time"));
                    return {};
                }
                return QDateTime::fromMSecsSinceEpoch(
                    static_cast<qint64>((*seconds + referenceDateOffset) * 1000.0), Qt::UTC);
            }
            case ClassKind::Uuid: {
                plist_t bytes = memberNamed(members, "NS.uuidbytes");
                uint64_t length = 0;
                const char* data = bytes != nullptr && plist_get_node_type(bytes) == PLIST_DATA
                                       ? plist_get_data_ptr(bytes, &length)
                                       : nullptr;
                if (data == nullptr || length != 16) {
                    fail(QStringLiteral("a UUID does not have 16 bytes"));
                    return {};
                }
                return QUuid::fromRfc4122(QByteArrayView(data, 16));
            }
            case ClassKind::String: {
                plist_t text = memberNamed(members, "NS.string");
                return text != nullptr && plist_get_node_type(text) == PLIST_STRING ? stringValue(text) : QString();
            }
            case ClassKind::Data: {
                plist_t data = memberNamed(members, "NS.data");
                return data != nullptr && plist_get_node_type(data) == PLIST_DATA ? dataValue(data) : QByteArray();
            }
            case ClassKind::Other:
                break;
        }
        if (!found->allowed && limits_.unknownClassesAsDictionaries) {
            return decodeUnknownObject(dict, found->name, depth);  // the name is copied before classes_ can grow
        }
        if (!found->allowed) {
            fail(QStringLiteral("the archive holds an object of the unknown class \"%1\"").arg(found->name.left(80)));
            return {};
        }
        ArchivedObject result;
        result.className = found->name;
        result.fields.reserve(members.size());
        for (qsizetype position = 0; position < members.size(); ++position) {
            const auto& [keyNode, value] = members[position];
            const QString& name = fieldName(classes_[classIndex], static_cast<std::size_t>(position), keyNode);
            if (name == QLatin1String("$class")) {
                continue;
            }
            const QString key = name;  // the class's names may move while the value decodes
            result.fields.append(key, fieldValue(value, depth));
            if (!error.isEmpty()) {
                return {};
            }
        }
        return QVariant::fromValue(result);
    }

    QVariant decodeDictionary(const DictMembers& members, int depth) {
        const QList<std::uint64_t> keys = uidList(memberNamed(members, "NS.keys"));
        const QList<std::uint64_t> values = uidList(memberNamed(members, "NS.objects"));
        if (!error.isEmpty()) {
            return {};
        }
        if (keys.size() != values.size()) {
            fail(QStringLiteral("a dictionary has %1 keys but %2 values").arg(keys.size()).arg(values.size()));
            return {};
        }
        QVariantMap map;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QVariant key = object(keys[i], depth + 1);
            if (!error.isEmpty()) {
                return {};
            }
            if (key.typeId() != QMetaType::QString) {
                fail(QStringLiteral("a dictionary key is not a text"));
                return {};
            }
            map.insert(key.toString(), object(values[i], depth + 1));
            if (!error.isEmpty()) {
                return {};
            }
        }
        return map;
    }

    // An object of a class this application does not have: its fields as a
    // dictionary that names the class under "$className".
    QVariant decodeUnknownObject(plist_t dict, QString className, int depth) {
        QVariantMap elements;
        elements.insert(QStringLiteral("$className"), className);
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(dict, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(dict, iter, &key, &value);
            if (key == nullptr) {
                break;
            }
            const QString name = QString::fromUtf8(key);
            free(key);
            if (name == QLatin1String("$class") || name == QLatin1String("$className")) {
                continue;
            }
            const plist_type kind = plist_get_node_type(value);
            if (kind != PLIST_UID && kind != PLIST_BOOLEAN && kind != PLIST_UINT && kind != PLIST_REAL &&
                kind != PLIST_STRING && kind != PLIST_DATA) {
                // A value this reader has no form for is described, not fatal.
                elements.insert(name, QStringLiteral("*** cannot decode from type %1").arg(int(kind)));
                continue;
            }
            const QVariant decoded = fieldValue(value, depth);
            if (!error.isEmpty()) {
                break;
            }
            if (decoded.isValid()) {  // a reference to nothing is left out
                elements.insert(name, decoded);
            }
        }
        free(iter);
        if (!error.isEmpty()) {
            return {};
        }
        return elements;
    }

    std::vector<plist_t> items_;  // the members of "$objects", by UID
    const KeyedArchive::Limits& limits_;
    std::uint64_t count_ = 0;
    std::vector<QVariant> memo_;         // decoded objects, by UID
    std::vector<int> height_;            // nesting below each decoded object
    std::vector<State> state_;
    std::vector<int> classOfUid_;        // index into classes_ for a class's UID, -1 unread
    std::vector<ClassInfo> classes_;
    int deepest_ = 0;                    // deepest level reached in the current object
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

DecodeResult decode(const QByteArray& bytes, const Limits& limits) {
    DecodeResult result;
    if (bytes.size() > limits.maxBytes) {
        result.error = QStringLiteral("the archive has %1 bytes, more than the %2 allowed")
                           .arg(bytes.size()).arg(limits.maxBytes);
        return result;
    }
    plist_t parsed = nullptr;
    if (bytes.startsWith("bplist00")) {
        plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &parsed);
    } else if (bytes.startsWith("<?xml") || bytes.startsWith("<plist")) {
        plist_from_xml(bytes.constData(), static_cast<uint32_t>(bytes.size()), &parsed);
    }
    PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        result.error = QStringLiteral("the data is not a property list archive");
        return result;
    }
    plist_t archiver = plist_dict_get_item(root.get(), "$archiver");
    plist_t objects = plist_dict_get_item(root.get(), "$objects");
    plist_t top = plist_dict_get_item(root.get(), "$top");
    if (archiver == nullptr || plist_get_node_type(archiver) != PLIST_STRING ||
        stringValue(archiver) != QLatin1String("NSKeyedArchiver") || objects == nullptr ||
        plist_get_node_type(objects) != PLIST_ARRAY || top == nullptr || plist_get_node_type(top) != PLIST_DICT) {
        result.error = QStringLiteral("the property list is not a keyed archive");
        return result;
    }
    if (static_cast<qsizetype>(plist_array_get_size(objects)) > limits.maxObjects) {
        result.error = QStringLiteral("the archive holds %1 objects, more than the %2 allowed")
                           .arg(plist_array_get_size(objects)).arg(limits.maxObjects);
        return result;
    }
    Decoder decoder(objects, limits);
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(top, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(top, iter, &key, &value);
        if (key == nullptr) {
            break;
        }
        const QString name = QString::fromUtf8(key);
        free(key);
        result.top.insert(name, decoder.fieldValue(value, 0));
        if (!decoder.error.isEmpty()) {
            break;
        }
    }
    free(iter);
    if (!decoder.error.isEmpty()) {
        result.error = decoder.error;
        result.top.clear();
    }
    return result;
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
