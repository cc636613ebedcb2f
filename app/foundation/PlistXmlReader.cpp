// The XML form, read as a stream of elements: the open containers are kept
// in a list of our own, so the nesting a file may ask for is the limit's,
// not the process stack's.
#include "foundation/PlistDocument.h"

#include <QDateTime>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstring>

namespace PlistDocument::internal {
namespace {

// Seconds between the Unix epoch and 2001-01-01 UTC, where dates count from.
constexpr qint64 xmlPlistReferenceDate = 978307200;

class XmlPlistBuilder {
  public:
    XmlPlistBuilder(Document& document, const Limits& limits)
        : document_(document), limits_(limits) {}

    QString error;
    bool damagedForm = false;  // refused for its form, not for a limit

    bool run(const QByteArray& bytes) {
        QXmlStreamReader reader(bytes);
        bool sawPlist = false;
        while (!reader.atEnd() && error.isEmpty()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                const Element element = elementOf(reader.name());
                if (element == Element::Plist && !sawPlist && open_.empty() && !haveRoot_) {
                    sawPlist = true;
                } else {
                    startElement(reader, element);
                }
            } else if (token == QXmlStreamReader::EndElement) {
                if (reader.name() == u"dict" || reader.name() == u"array") {
                    closeContainer();
                }
            } else if (token == QXmlStreamReader::Characters && !reader.isWhitespace()) {
                damaged(QStringLiteral("text outside of a value"));
            }
            // Texts take two bytes a character; entities may make a text
            // longer than its source, which the reader's own limit bounds.
            if (document_.storage.size() / 2 > limits_.maxBytes) {
                fail(QStringLiteral("the property list's values take more than %1 bytes")
                         .arg(2 * limits_.maxBytes));
            }
        }
        if (error.isEmpty() && reader.hasError()) {
            damaged(
                QStringLiteral("%1 in line %2").arg(reader.errorString()).arg(reader.lineNumber()));
        }
        if (error.isEmpty() && !haveRoot_) {
            damaged(QStringLiteral("it holds no value"));
        }
        return error.isEmpty();
    }

  private:
    struct OpenContainer {
        Kind kind;
        std::size_t firstPending;  // its members so far start here in pending_
    };

    void fail(const QString& why) {
        if (error.isEmpty()) {
            error = why;
        }
    }
    void damaged(const QString& why) {
        if (error.isEmpty()) {
            damagedForm = true;
        }
        fail(QStringLiteral("damaged XML property list: ") + why);
    }

    std::uint32_t addNode(const Node& n) {
        if (document_.nodes.size() >= limits_.maxObjects) {
            fail(QStringLiteral("the property list holds more than %1 values")
                     .arg(limits_.maxObjects));
        }
        document_.nodes.push_back(n);
        return static_cast<std::uint32_t>(document_.nodes.size() - 1);
    }

    // Texts keep the reader's UTF-16 as it is: no conversion on the way in
    // or out.
    std::uint32_t addText(const QString& text) {
        Node n;
        n.kind = Kind::Text;
        n.encoding = TextEncoding::Utf16Native;
        n.first = static_cast<std::uint32_t>(document_.storage.size());
        n.count = static_cast<std::uint32_t>(text.size() * 2);
        document_.storage.append(reinterpret_cast<const char*>(text.constData()), text.size() * 2);
        return addNode(n);
    }

    std::uint32_t addBytes(Kind kind, const QByteArray& bytes) {
        Node n;
        n.kind = kind;
        n.first = static_cast<std::uint32_t>(document_.storage.size());
        n.count = static_cast<std::uint32_t>(bytes.size());
        document_.storage.append(bytes);
        return addNode(n);
    }

    // A finished value goes to the open container, or becomes the root.
    void place(std::uint32_t index, bool isKey) {
        if (open_.empty()) {
            if (haveRoot_ || isKey) {
                damaged(QStringLiteral("more than one value at the top"));
                return;
            }
            document_.root = index;
            haveRoot_ = true;
            return;
        }
        const OpenContainer& container = open_.back();
        if (container.kind == Kind::Array) {
            if (isKey) {
                damaged(QStringLiteral("a key inside an array"));
                return;
            }
            pending_.push_back(index);
            return;
        }
        // Dictionaries alternate key and value.
        const bool expectingKey = (pending_.size() - container.firstPending) % 2 == 0;
        if (isKey != expectingKey) {
            damaged(isKey ? QStringLiteral("a key without a value")
                          : QStringLiteral("a value without a key"));
            return;
        }
        pending_.push_back(index);
    }

    enum class Element : std::uint8_t {
        Plist,
        Dict,
        Array,
        Key,
        String,
        Data,
        Integer,
        Real,
        Date,
        True,
        False,
        Other
    };

    static Element elementOf(QStringView name) {
        static const std::pair<QStringView, Element> known[] = {
            {u"key", Element::Key},   {u"string", Element::String}, {u"integer", Element::Integer},
            {u"dict", Element::Dict}, {u"array", Element::Array},   {u"real", Element::Real},
            {u"true", Element::True}, {u"false", Element::False},   {u"data", Element::Data},
            {u"date", Element::Date}, {u"plist", Element::Plist},
        };
        for (const auto& [text, element] : known) {
            if (name == text) {
                return element;
            }
        }
        return Element::Other;
    }

    void startElement(QXmlStreamReader& reader, Element element) {
        if (element == Element::Dict || element == Element::Array) {
            if (open_.size() >= static_cast<std::size_t>(limits_.maxDepth)) {
                fail(QStringLiteral("the property list is nested deeper than %1 levels")
                         .arg(limits_.maxDepth));
                return;
            }
            if (!open_.empty() && open_.back().kind == Kind::Dictionary &&
                (pending_.size() - open_.back().firstPending) % 2 == 0) {
                damaged(QStringLiteral("a value without a key"));
                return;
            }
            if (open_.empty() && haveRoot_) {
                damaged(QStringLiteral("more than one value at the top"));
                return;
            }
            open_.push_back(
                {element == Element::Dict ? Kind::Dictionary : Kind::Array, pending_.size()});
            return;
        }
        if (element == Element::Other) {
            damaged(QStringLiteral("the element <%1> is not a property list value")
                        .arg(reader.name().left(40)));
            return;
        }
        const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (reader.hasError()) {
            return;
        }
        Node n;
        switch (element) {
            case Element::Key:
            case Element::String:
                place(addText(text), element == Element::Key);
                return;
            case Element::Data:
                place(addBytes(Kind::Data, QByteArray::fromBase64(text.toLatin1())), false);
                return;
            case Element::True:
            case Element::False:
                n.kind = Kind::Boolean;
                n.boolean = element == Element::True;
                break;
            case Element::Integer:
                n.kind = Kind::Integer;
                if (!integerOf(text.trimmed(), &n.integer)) {
                    damaged(QStringLiteral("\"%1\" is not an integer").arg(text.left(40)));
                    return;
                }
                break;
            case Element::Real: {
                n.kind = Kind::Real;
                bool ok = false;
                n.real = text.trimmed().toDouble(&ok);
                if (!ok) {
                    damaged(QStringLiteral("\"%1\" is not a number").arg(text.left(40)));
                    return;
                }
                break;
            }
            case Element::Date: {
                const QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODate);
                if (!date.isValid()) {
                    damaged(QStringLiteral("\"%1\" is not a date").arg(text.left(40)));
                    return;
                }
                n.kind = Kind::Date;
                n.real =
                    static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 - xmlPlistReferenceDate;
                break;
            }
            default:
                damaged(QStringLiteral("a <plist> inside a value"));
                return;
        }
        place(addNode(n), false);
    }

    static bool integerOf(const QString& text, std::int64_t* value) {
        bool ok = false;
        const bool negative = text.startsWith(u'-');
        const QString digits = negative || text.startsWith(u'+') ? text.mid(1) : text;
        const bool hex = digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
        const std::uint64_t magnitude =
            hex ? digits.mid(2).toULongLong(&ok, 16) : digits.toULongLong(&ok, 10);
        if (!ok) {
            return false;
        }
        // Numbers past the signed range keep their bits (two's complement).
        *value = negative ? static_cast<std::int64_t>(0 - magnitude)
                          : static_cast<std::int64_t>(magnitude);
        return true;
    }

    void closeContainer() {
        if (open_.empty()) {
            return;  // the reader reports mismatched tags itself
        }
        const OpenContainer container = open_.back();
        open_.pop_back();
        const std::size_t members = pending_.size() - container.firstPending;
        Node n;
        n.kind = container.kind;
        n.first = static_cast<std::uint32_t>(document_.refs.size());
        if (container.kind == Kind::Array) {
            n.count = static_cast<std::uint32_t>(members);
            document_.refs.insert(document_.refs.end(), pending_.begin() + container.firstPending,
                                  pending_.end());
        } else {
            if (members % 2 != 0) {
                damaged(QStringLiteral("a key without a value"));
                return;
            }
            n.count = static_cast<std::uint32_t>(members / 2);
            for (std::size_t i = container.firstPending; i < pending_.size(); i += 2) {
                document_.refs.push_back(pending_[i]);
            }
            for (std::size_t i = container.firstPending + 1; i < pending_.size(); i += 2) {
                document_.refs.push_back(pending_[i]);
            }
        }
        pending_.resize(container.firstPending);
        std::uint32_t index = addNode(n);
        // A keyed archive written as XML gives a reference as
        // <dict><key>CF$UID</key><integer>n</integer></dict>.
        if (n.kind == Kind::Dictionary && n.count == 1 &&
            document_.textEquals(document_.keyAt(n, 0), QLatin1StringView("CF$UID")) &&
            document_.kind(document_.valueAt(n, 0)) == Kind::Integer) {
            Node uid;
            uid.kind = Kind::Uid;
            uid.uid = static_cast<std::uint64_t>(document_.node(document_.valueAt(n, 0)).integer);
            index = addNode(uid);
        }
        place(index, false);
    }

    Document& document_;
    const Limits& limits_;
    std::vector<OpenContainer> open_;
    std::vector<std::uint32_t> pending_;  // members of the open containers, in order
    bool haveRoot_ = false;
};

// An upper bound of the values the list holds, counted over its bytes
// before anything is built: every start tag but a key's and the list's own.
// A file of a million "<true/>" is refused at the cost of one pass over it,
// not after a million nodes were made.
std::uint64_t valueTagsAtMost(QByteArrayView bytes) {
    std::uint64_t tags = 0;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while ((at = static_cast<const char*>(
                std::memchr(at, '<', static_cast<std::size_t>(end - at)))) != nullptr) {
        ++at;
        if (at == end) {
            break;
        }
        const char c = *at;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            continue;
        }
        const QByteArrayView rest(at, end - at);
        const auto named = [&rest](QByteArrayView name) {
            return rest.startsWith(name) && rest.size() > name.size() &&
                   (rest[name.size()] == '>' || rest[name.size()] == '/' ||
                    rest[name.size()] == ' ');
        };
        if (!named("key") && !named("plist")) {
            ++tags;
        }
    }
    return tags;
}

}  // namespace

ReadResult readXml(const QByteArray& bytes, const Limits& limits) {
    ReadResult result;
    if (valueTagsAtMost(bytes) > limits.maxObjects) {
        result.error =
            QStringLiteral("the property list holds more than %1 values").arg(limits.maxObjects);
        return result;
    }
    XmlPlistBuilder builder(result.document, limits);
    // Blank lines before the declaration are taken as they were before.
    qsizetype start = 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\n' ||
                                    bytes[start] == '\r' || bytes[start] == '\t')) {
        ++start;
    }
    if (!builder.run(start == 0 ? bytes : bytes.mid(start))) {
        result.error = builder.error;
        result.damaged = builder.damagedForm;
        result.document = {};
        return result;
    }
    internal::measure(result.document, limits, &result.error);
    if (!result.error.isEmpty()) {
        result.document = {};
    }
    return result;
}

}  // namespace PlistDocument::internal
