// Reading keyed archives from outside. The property list is read and checked
// by PlistDocument first (its offsets, references, lengths and nesting); the
// archive's own object graph is then walked with limits of its own: each
// object is decoded once and shared wherever it is referred to, and both the
// work of reading objects' members and the number of values the decoded
// graph stands for stay linear in the size of the file.
#include "model/setfiles/KeyedArchive.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/PlistDocument.h"

namespace {

using PlistDocument::Document;
using PlistDocument::Kind;
using PlistDocument::Node;

// Seconds between the Unix epoch and the archive's reference date 2001-01-01 UTC.
constexpr qint64 archiveReferenceDate = 978307200;
constexpr std::uint32_t noArchiveNode = std::numeric_limits<std::uint32_t>::max();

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

class ArchiveDecoder {
  public:
    ArchiveDecoder(const Document& document, const Node& objects,
                   const KeyedArchive::Limits& limits)
        : document_(document), limits_(limits) {
        items_.reserve(objects.count);
        for (std::uint32_t i = 0; i < objects.count; ++i) {
            items_.push_back(document.member(objects, i));
        }
        count_ = items_.size();
        // Indexed by UID: a hash per object costs more than the whole value.
        memo_.resize(count_);
        height_.resize(count_, 0);
        expanded_.resize(count_, 0);
        state_.resize(count_, State::Unseen);
        classOfUid_.resize(count_, -1);
        // Each object is read once, so a sound archive reads each member it
        // holds about once; one whose objects all name the same large
        // dictionary would read it again for every name.
        memberBudget_ = 2 * static_cast<std::uint64_t>(document.refs.size()) + 1024;
        // A decoded object stands for itself and everything it refers to,
        // counted at every reference. Without shared containers that is at
        // most one value per reference in the file.
        maxExpanded_ = static_cast<std::uint64_t>(document.refs.size()) +
                       static_cast<std::uint64_t>(std::max<qsizetype>(limits.maxObjects, 0));
    }

    QString error;

    // Decodes the object with the UID; sets error on refusal.
    QVariant object(std::uint64_t uid, int depth) {
        if (!error.isEmpty() || uid == 0) {
            return {};
        }
        if (uid >= count_) {
            fail(QStringLiteral("a reference points outside the archive (%1 of %2 objects)")
                     .arg(uid)
                     .arg(count_));
            return {};
        }
        if (depth > limits_.maxDepth) {
            fail(QStringLiteral("the archive is nested deeper than %1 levels")
                     .arg(limits_.maxDepth));
            return {};
        }
        const auto index = static_cast<std::size_t>(uid);
        if (state_[index] == State::Done) {
            // A shared object counts its own nesting and size wherever it is met again.
            if (depth + height_[index] > limits_.maxDepth) {
                fail(QStringLiteral("the archive is nested deeper than %1 levels")
                         .arg(limits_.maxDepth));
                return {};
            }
            deepest_ = std::max(deepest_, depth + height_[index]);
            if (!count(expanded_[index])) {
                return {};
            }
            return memo_[index];
        }
        if (state_[index] == State::InProgress) {
            fail(QStringLiteral("the archive refers to itself in a cycle (object %1)").arg(uid));
            return {};
        }
        state_[index] = State::InProgress;
        const int outerDeepest = std::exchange(deepest_, depth);
        const std::uint64_t outerCounted = std::exchange(counted_, 0);
        QVariant result = decodeNode(items_[index], depth);
        const std::uint64_t own = counted_ + 1;
        counted_ = outerCounted;
        if (error.isEmpty() && count(own)) {
            state_[index] = State::Done;
            memo_[index] = result;
            height_[index] = deepest_ - depth;
            expanded_[index] = own;
        } else {
            state_[index] = State::Unseen;
            result = {};
        }
        deepest_ = std::max(outerDeepest, deepest_);
        return result;
    }

    // A value that sits in a field: inline scalar or reference.
    QVariant fieldValue(std::uint32_t node, int depth) {
        const Node& n = document_.node(node);
        switch (n.kind) {
            case Kind::Uid:
                return object(n.uid, depth + 1);
            case Kind::Boolean:
                return n.boolean;
            case Kind::Integer:
                return static_cast<qint64>(n.integer);
            case Kind::Real:
                return n.real;
            case Kind::Text:
                return document_.text(node);
            case Kind::Data:
                return document_.data(node);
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
        // objects of one class mostly list the same fields in the same order
        // (and a writer that stores each text once, under the same key
        // node), so a name's text is made once.
        std::vector<std::pair<std::uint32_t, QString>> fieldNames;
    };

    void fail(const QString& why) {
        if (error.isEmpty()) {
            error = why;
        }
    }

    // Adds values to the object being decoded; false (and refused) past the limit.
    bool count(std::uint64_t values) {
        counted_ += values;
        if (counted_ > maxExpanded_) {
            fail(QStringLiteral(
                     "the archive refers to its shared objects so often that it stands for more "
                     "than %1 values")
                     .arg(maxExpanded_));
            return false;
        }
        return true;
    }

    // Charges reading a container's members against the archive's budget.
    bool readMembers(std::uint32_t members) {
        membersRead_ += members;
        if (membersRead_ > memberBudget_) {
            fail(QStringLiteral(
                     "the archive's objects share their contents so often that reading them would "
                     "take more than %1 steps")
                     .arg(memberBudget_));
            return false;
        }
        return true;
    }

    std::uint32_t memberNamed(const Node& dict, const char* key) const {
        std::uint32_t value = noArchiveNode;
        return document_.find(dict, QLatin1StringView(key), &value) ? value : noArchiveNode;
    }

    std::optional<double> numberValue(std::uint32_t node) const {
        const Node& n = document_.node(node);
        if (n.kind == Kind::Real) {
            return n.real;
        }
        if (n.kind == Kind::Integer) {
            return static_cast<double>(n.integer);
        }
        return std::nullopt;
    }

    QList<std::uint64_t> uidList(std::uint32_t array) {
        QList<std::uint64_t> uids;
        if (array == noArchiveNode || document_.kind(array) != Kind::Array) {
            fail(QStringLiteral("a collection has no member list"));
            return uids;
        }
        const Node& n = document_.node(array);
        if (static_cast<qsizetype>(n.count) > limits_.maxObjects) {
            fail(QStringLiteral("a collection holds %1 members, more than the %2 allowed")
                     .arg(n.count)
                     .arg(limits_.maxObjects));
            return uids;
        }
        if (!readMembers(n.count)) {
            return uids;
        }
        uids.reserve(static_cast<qsizetype>(n.count));
        for (std::uint32_t i = 0; i < n.count; ++i) {
            const Node& item = document_.node(document_.member(n, i));
            if (item.kind != Kind::Uid) {
                fail(QStringLiteral("a collection member is not a reference"));
                return {};
            }
            uids.append(item.uid);
        }
        return uids;
    }

    QVariant decodeNode(std::uint32_t node, int depth) {
        switch (document_.kind(node)) {
            case Kind::Text:
            case Kind::Data:
            case Kind::Boolean:
            case Kind::Integer:
            case Kind::Real:
                return fieldValue(node, depth);
            case Kind::Dictionary:
                return decodeDict(node, depth);
            default:
                fail(QStringLiteral("the archive holds an object of an unexpected kind"));
                return {};
        }
    }

    // The class of an object, read once per class.
    ClassInfo* classOf(const Node& dict) {
        const std::uint32_t classRef = memberNamed(dict, "$class");
        if (classRef == noArchiveNode || document_.kind(classRef) != Kind::Uid) {
            fail(QStringLiteral("an object has no class"));
            return nullptr;
        }
        const std::uint64_t uid = document_.node(classRef).uid;
        if (uid == 0 || uid >= count_) {
            fail(QStringLiteral("an object's class reference points outside the archive"));
            return nullptr;
        }
        const auto index = static_cast<std::size_t>(uid);
        if (classOfUid_[index] >= 0) {
            return &classes_[static_cast<std::size_t>(classOfUid_[index])];
        }
        const Node& classDict = document_.node(items_[index]);
        const std::uint32_t name = classDict.kind == Kind::Dictionary
                                       ? memberNamed(classDict, "$classname")
                                       : noArchiveNode;
        if (name == noArchiveNode || document_.kind(name) != Kind::Text) {
            fail(QStringLiteral("an object's class has no name"));
            return nullptr;
        }
        ClassInfo info;
        info.name = document_.text(name);
        info.kind = classKindOf(info.name);
        info.allowed = limits_.allowedClasses.contains(info.name);
        classOfUid_[index] = static_cast<int>(classes_.size());
        classes_.push_back(std::move(info));
        return &classes_.back();
    }

    // The name of the field at `position` of an object of the class.
    const QString& fieldName(ClassInfo& info, std::size_t position, std::uint32_t keyNode) {
        if (position >= info.fieldNames.size()) {
            info.fieldNames.resize(position + 1, {noArchiveNode, QString()});
        }
        auto& cached = info.fieldNames[position];
        if (cached.first != keyNode) {
            QString name = document_.text(keyNode);
            if (cached.first == noArchiveNode || name != cached.second) {
                cached.second = std::move(name);
            }
            cached.first = keyNode;
        }
        return cached.second;
    }

    QVariant decodeDict(std::uint32_t node, int depth) {
        const Node& dict = document_.node(node);
        if (!readMembers(dict.count)) {
            return {};
        }
        // classes_ may grow below (a field's own class), so the class is held by index.
        ClassInfo* found = classOf(dict);
        if (found == nullptr || !error.isEmpty()) {
            return {};
        }
        const std::size_t classIndex = static_cast<std::size_t>(found - classes_.data());
        switch (found->kind) {
            case ClassKind::Array: {
                QVariantList list;
                const QList<std::uint64_t> uids = uidList(memberNamed(dict, "NS.objects"));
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
                return decodeDictionary(dict, depth);
            case ClassKind::Date: {
                const std::uint32_t time = memberNamed(dict, "NS.time");
                const std::optional<double> seconds =
                    time != noArchiveNode ? numberValue(time) : std::nullopt;
                if (!seconds || !std::isfinite(*seconds) || std::abs(*seconds) > 1e11) {
                    fail(QStringLiteral("a date has no usable time"));
                    return {};
                }
                // Rounded to the nearest millisecond: truncating took one off
                // every date before the reference date at each save and read.
                return QDateTime::fromMSecsSinceEpoch(
                    std::llround(*seconds * 1000.0) + archiveReferenceDate * 1000, Qt::UTC);
            }
            case ClassKind::Uuid: {
                const std::uint32_t bytes = memberNamed(dict, "NS.uuidbytes");
                const QByteArray data =
                    bytes != noArchiveNode && document_.kind(bytes) == Kind::Data
                        ? document_.data(bytes)
                        : QByteArray();
                if (data.size() != 16) {
                    fail(QStringLiteral("a UUID does not have 16 bytes"));
                    return {};
                }
                return QUuid::fromRfc4122(QByteArrayView(data));
            }
            case ClassKind::String: {
                const std::uint32_t text = memberNamed(dict, "NS.string");
                return text != noArchiveNode && document_.kind(text) == Kind::Text
                           ? document_.text(text)
                           : QString();
            }
            case ClassKind::Data: {
                const std::uint32_t data = memberNamed(dict, "NS.data");
                return data != noArchiveNode && document_.kind(data) == Kind::Data
                           ? document_.data(data)
                           : QByteArray();
            }
            case ClassKind::Other:
                break;
        }
        if (!found->allowed && limits_.unknownClassesAsDictionaries) {
            return decodeUnknownObject(dict, found->name,
                                       depth);  // the name is copied before classes_ can grow
        }
        if (!found->allowed) {
            fail(QStringLiteral("the archive holds an object of the unknown class \"%1\"")
                     .arg(found->name.left(80)));
            return {};
        }
        ArchivedObject result;
        result.className = found->name;
        result.fields.reserve(dict.count);
        for (std::uint32_t position = 0; position < dict.count; ++position) {
            const QString key =
                fieldName(classes_[classIndex], position, document_.keyAt(dict, position));
            if (key == QLatin1String("$class")) {
                continue;
            }
            result.fields.append(key, fieldValue(document_.valueAt(dict, position), depth));
            if (!error.isEmpty()) {
                return {};
            }
        }
        return QVariant::fromValue(result);
    }

    QVariant decodeDictionary(const Node& dict, int depth) {
        const QList<std::uint64_t> keys = uidList(memberNamed(dict, "NS.keys"));
        const QList<std::uint64_t> values = uidList(memberNamed(dict, "NS.objects"));
        if (!error.isEmpty()) {
            return {};
        }
        if (keys.size() != values.size()) {
            fail(QStringLiteral("a dictionary has %1 keys but %2 values")
                     .arg(keys.size())
                     .arg(values.size()));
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
    QVariant decodeUnknownObject(const Node& dict, QString className, int depth) {
        QVariantMap elements;
        elements.insert(QStringLiteral("$className"), className);
        for (std::uint32_t position = 0; position < dict.count; ++position) {
            const QString name = document_.text(document_.keyAt(dict, position));
            if (name == QLatin1String("$class") || name == QLatin1String("$className")) {
                continue;
            }
            const std::uint32_t value = document_.valueAt(dict, position);
            const Kind kind = document_.kind(value);
            if (kind != Kind::Uid && kind != Kind::Boolean && kind != Kind::Integer &&
                kind != Kind::Real && kind != Kind::Text && kind != Kind::Data) {
                // A value this reader has no form for is described, not fatal.
                elements.insert(name,
                                QStringLiteral("*** cannot decode from type %1").arg(int(kind)));
                continue;
            }
            const QVariant decoded = fieldValue(value, depth);
            if (!error.isEmpty()) {
                return {};
            }
            if (decoded.isValid()) {  // a reference to nothing is left out
                elements.insert(name, decoded);
            }
        }
        return elements;
    }

    const Document& document_;
    const KeyedArchive::Limits& limits_;
    std::vector<std::uint32_t> items_;  // the nodes of "$objects", by UID
    std::uint64_t count_ = 0;
    std::vector<QVariant> memo_;           // decoded objects, by UID
    std::vector<int> height_;              // nesting below each decoded object
    std::vector<std::uint64_t> expanded_;  // values each decoded object stands for
    std::vector<State> state_;
    std::vector<int> classOfUid_;  // index into classes_ for a class's UID, -1 unread
    std::vector<ClassInfo> classes_;
    int deepest_ = 0;            // deepest level reached in the current object
    std::uint64_t counted_ = 0;  // values of the current object so far
    std::uint64_t maxExpanded_ = 0;
    std::uint64_t membersRead_ = 0;
    std::uint64_t memberBudget_ = 0;
};

}  // namespace

namespace KeyedArchive {

DecodeResult decode(const QByteArray& bytes, const Limits& limits) {
    DecodeResult result;
    if (bytes.size() > limits.maxBytes) {
        result.error = QStringLiteral("the archive has %1 bytes, more than the %2 allowed")
                           .arg(bytes.size())
                           .arg(limits.maxBytes);
        return result;
    }
    if (!PlistDocument::looksLikeBinary(bytes) && !PlistDocument::looksLikeXml(bytes)) {
        result.error = QStringLiteral("the data is not a property list archive");
        return result;
    }
    PlistDocument::Limits plistLimits;
    plistLimits.maxBytes = limits.maxBytes;
    // The archive nests its objects by reference, which the decoder limits
    // with limits.maxDepth; the property list around them is four levels
    // deep and keeps the reader's own limit.
    // Shared values are counted where the archive's objects are decoded.
    plistLimits.maxExpandedValues = PlistDocument::unlimitedValues;
    // An archived object takes a few property-list objects: its dictionary,
    // its member list, its texts.
    plistLimits.maxObjects =
        8 * static_cast<std::uint64_t>(std::max<qsizetype>(limits.maxObjects, 1));
    const PlistDocument::ReadResult parsed = PlistDocument::read(bytes, plistLimits);
    if (!parsed.ok()) {
        result.error =
            parsed.damaged
                ? QStringLiteral("the data is not a property list (%1)").arg(parsed.error)
                : parsed.error;
        return result;
    }
    const Document& document = parsed.document;
    const Node& root = document.node(document.root);
    if (root.kind != Kind::Dictionary) {
        result.error = QStringLiteral("the data is not a property list archive");
        return result;
    }
    std::uint32_t archiver = 0;
    std::uint32_t objects = 0;
    std::uint32_t top = 0;
    if (!document.find(root, QLatin1StringView("$archiver"), &archiver) ||
        !document.textEquals(archiver, QLatin1StringView("NSKeyedArchiver")) ||
        !document.find(root, QLatin1StringView("$objects"), &objects) ||
        document.kind(objects) != Kind::Array ||
        !document.find(root, QLatin1StringView("$top"), &top) ||
        document.kind(top) != Kind::Dictionary) {
        result.error = QStringLiteral("the property list is not a keyed archive");
        return result;
    }
    const Node& objectList = document.node(objects);
    if (static_cast<qsizetype>(objectList.count) > limits.maxObjects) {
        result.error = QStringLiteral("the archive holds %1 objects, more than the %2 allowed")
                           .arg(objectList.count)
                           .arg(limits.maxObjects);
        return result;
    }
    ArchiveDecoder decoder(document, objectList, limits);
    const Node& topEntries = document.node(top);
    for (std::uint32_t i = 0; i < topEntries.count; ++i) {
        result.top.insert(document.text(document.keyAt(topEntries, i)),
                          decoder.fieldValue(document.valueAt(topEntries, i), 0));
        if (!decoder.error.isEmpty()) {
            break;
        }
    }
    if (!decoder.error.isEmpty()) {
        result.error = decoder.error;
        result.top.clear();
    }
    return result;
}

}  // namespace KeyedArchive
