#include "foundation/LWPropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>
#include <QVariantMap>


#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/PlistDocument.h"

namespace LWPropertyList {
namespace {

// A recursive-descent reader of the old-style text form.
class OldStyleReader {
  public:
    explicit OldStyleReader(QString text) : text_(std::move(text)) {}

    ReadResult run() {
        skipSpaceAndComments();
        if (atEnd()) {
            return {std::nullopt, QStringLiteral("empty property list")};
        }
        auto value = parseValue(0);
        if (value) {
            skipSpaceAndComments();
            // A top-level dictionary may be written without its braces
            // ("key = value;" lines), as strings files are.
            if (!atEnd() && value->typeId() == QMetaType::QString && peek() == u'=') {
                pos_ = 0;
                QVariantMap map;
                if (parseDictionaryBody(map, QChar(), 0)) {
                    return {QVariant(map), {}};
                }
            } else if (!atEnd()) {
                fail(QStringLiteral("unexpected text after the value"));
                value.reset();
            }
        }
        if (!value) {
            return {std::nullopt, error_};
        }
        return {std::move(value), {}};
    }

  private:
    static constexpr int kMaxDepth = 256;

    bool atEnd() const { return pos_ >= text_.size(); }
    QChar peek() const { return atEnd() ? QChar() : text_.at(pos_); }

    void fail(const QString& why) {
        if (error_.isEmpty()) {
            int line = 1;
            for (qsizetype i = 0; i < pos_ && i < text_.size(); ++i) {
                if (text_.at(i) == u'\n' ||
                    (text_.at(i) == u'\r' && (i + 1 >= text_.size() || text_.at(i + 1) != u'\n'))) {
                    ++line;
                }
            }
            error_ = QStringLiteral("%1 in line %2").arg(why).arg(line);
        }
    }

    void skipSpaceAndComments() {
        while (!atEnd()) {
            const QChar c = peek();
            if (c.isSpace()) {
                ++pos_;
            } else if (c == u'/' && pos_ + 1 < text_.size() && text_.at(pos_ + 1) == u'/') {
                while (!atEnd() && peek() != u'\n' && peek() != u'\r') {
                    ++pos_;
                }
            } else if (c == u'/' && pos_ + 1 < text_.size() && text_.at(pos_ + 1) == u'*') {
                const qsizetype end = text_.indexOf(QStringLiteral("*/"), pos_ + 2);
                pos_ = end < 0 ? text_.size() : end + 2;
            } else {
                break;
            }
        }
    }

    static bool isUnquotedChar(QChar c) {
        return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'+' || c == u'/' ||
               c == u':' || c == u'.' || c == u'-';
    }

    std::optional<QVariant> parseValue(int depth) {
        if (depth > kMaxDepth) {
            fail(QStringLiteral("nesting too deep"));
            return std::nullopt;
        }
        skipSpaceAndComments();
        if (atEnd()) {
            fail(QStringLiteral("unexpected end"));
            return std::nullopt;
        }
        const QChar c = peek();
        if (c == u'{') {
            ++pos_;
            QVariantMap map;
            if (!parseDictionaryBody(map, u'}', depth)) {
                return std::nullopt;
            }
            return QVariant(map);
        }
        if (c == u'(') {
            ++pos_;
            return parseArray(depth);
        }
        if (c == u'<') {
            ++pos_;
            return parseData();
        }
        if (c == u'"' || c == u'\'') {
            auto s = parseQuoted();
            if (!s) {
                return std::nullopt;
            }
            return QVariant(*s);
        }
        if (isUnquotedChar(c)) {
            const qsizetype start = pos_;
            while (!atEnd() && isUnquotedChar(peek())) {
                ++pos_;
            }
            return QVariant(text_.mid(start, pos_ - start));
        }
        fail(QStringLiteral("unexpected character '%1'").arg(c));
        return std::nullopt;
    }

    // Entries "key = value;" up to the closing character (none: the end).
    bool parseDictionaryBody(QVariantMap& map, QChar close, int depth) {
        while (true) {
            skipSpaceAndComments();
            if (atEnd()) {
                if (close.isNull()) {
                    return true;
                }
                fail(QStringLiteral("missing '}'"));
                return false;
            }
            if (!close.isNull() && peek() == close) {
                ++pos_;
                return true;
            }
            auto key = parseValue(depth + 1);
            if (!key) {
                return false;
            }
            if (key->typeId() != QMetaType::QString) {
                fail(QStringLiteral("a key must be text"));
                return false;
            }
            skipSpaceAndComments();
            if (peek() == u';') {  // "key;" in strings files stands for key = key
                ++pos_;
                map.insert(key->toString(), *key);
                continue;
            }
            if (peek() != u'=') {
                fail(QStringLiteral("missing '='"));
                return false;
            }
            ++pos_;
            auto value = parseValue(depth + 1);
            if (!value) {
                return false;
            }
            skipSpaceAndComments();
            if (peek() != u';') {
                fail(QStringLiteral("missing ';'"));
                return false;
            }
            ++pos_;
            map.insert(key->toString(), *value);
        }
    }

    std::optional<QVariant> parseArray(int depth) {
        QVariantList list;
        skipSpaceAndComments();
        if (peek() == u')') {
            ++pos_;
            return QVariant(list);
        }
        while (true) {
            auto value = parseValue(depth + 1);
            if (!value) {
                return std::nullopt;
            }
            list.append(*value);
            skipSpaceAndComments();
            if (peek() == u',') {
                ++pos_;
                skipSpaceAndComments();
                if (peek() == u')') {  // a trailing comma is allowed
                    ++pos_;
                    return QVariant(list);
                }
                continue;
            }
            if (peek() == u')') {
                ++pos_;
                return QVariant(list);
            }
            fail(QStringLiteral("missing ',' or ')'"));
            return std::nullopt;
        }
    }

    std::optional<QVariant> parseData() {
        QByteArray hex;
        while (!atEnd() && peek() != u'>') {
            const QChar c = peek();
            if (std::isxdigit(c.unicode() < 128 ? static_cast<int>(c.unicode()) : 0)) {
                hex.append(static_cast<char>(c.unicode()));
            } else if (!c.isSpace()) {
                fail(QStringLiteral("bad character in data"));
                return std::nullopt;
            }
            ++pos_;
        }
        if (atEnd() || hex.size() % 2 != 0) {
            fail(QStringLiteral("unterminated data"));
            return std::nullopt;
        }
        ++pos_;
        return QVariant(QByteArray::fromHex(hex));
    }

    std::optional<QString> parseQuoted() {
        const QChar quote = peek();
        ++pos_;
        QString out;
        while (!atEnd()) {
            const QChar c = peek();
            ++pos_;
            if (c == quote) {
                return out;
            }
            if (c != u'\\') {
                out.append(c);
                continue;
            }
            if (atEnd()) {
                break;
            }
            const QChar e = peek();
            ++pos_;
            switch (e.unicode()) {
                case 'n':
                    out.append(u'\n');
                    break;
                case 't':
                    out.append(u'\t');
                    break;
                case 'r':
                    out.append(u'\r');
                    break;
                case 'a':
                    out.append(QChar(7));
                    break;
                case 'b':
                    out.append(QChar(8));
                    break;
                case 'f':
                    out.append(QChar(12));
                    break;
                case 'v':
                    out.append(QChar(11));
                    break;
                case 'U': {
                    const QString digits = text_.mid(pos_, 4);
                    bool ok = false;
                    const uint code = digits.toUInt(&ok, 16);
                    if (!ok || digits.size() != 4) {
                        fail(QStringLiteral("bad \\U escape"));
                        return std::nullopt;
                    }
                    pos_ += 4;
                    out.append(QChar(static_cast<char16_t>(code)));
                    break;
                }
                default:
                    if (e >= u'0' && e <= u'7') {
                        uint code = e.unicode() - '0';
                        for (int i = 0; i < 2 && !atEnd() && peek() >= u'0' && peek() <= u'7';
                             ++i) {
                            code = code * 8 + (peek().unicode() - '0');
                            ++pos_;
                        }
                        out.append(QChar(static_cast<char16_t>(code)));
                    } else {
                        out.append(e);
                    }
            }
        }
        fail(QStringLiteral("unterminated text"));
        return std::nullopt;
    }

    QString text_;
    qsizetype pos_ = 0;
    QString error_;
};

// Values of a checked document: its nesting and the number of values it
// stands for are within the limits, so walking it recursively is safe. A
// container referred to from many places is converted once and shared.
class DocumentValues {
  public:
    explicit DocumentValues(const PlistDocument::Document& document)
        : document_(document), converted_(document.nodes.size()) {}

    QVariant value(std::uint32_t index) {
        using PlistDocument::Kind;
        const PlistDocument::Node& n = document_.node(index);
        switch (n.kind) {
            case Kind::Boolean:
                return QVariant(n.boolean);
            case Kind::Integer:
                return QVariant(static_cast<qint64>(n.integer));
            case Kind::Real:
                return QVariant(n.real);
            case Kind::Date: {
                // Property-list dates count from 2001-01-01; one no clock can
                // show is kept as no date.
                if (!std::isfinite(n.real) || std::abs(n.real) > 1e11) {
                    return QVariant(QDateTime());
                }
                return QVariant(QDateTime::fromMSecsSinceEpoch(
                    978307200000LL + std::llround(n.real * 1000.0), Qt::UTC));
            }
            case Kind::Data:
                return QVariant(document_.data(index));
            case Kind::Text:
                return QVariant(document_.text(index));
            case Kind::Uid:
                return {};
            case Kind::Array:
            case Kind::Dictionary:
                break;
        }
        if (converted_[index].isValid()) {
            return converted_[index];
        }
        QVariant result;
        if (n.kind == Kind::Array) {
            QVariantList list;
            list.reserve(n.count);
            for (std::uint32_t i = 0; i < n.count; ++i) {
                list.append(value(document_.member(n, i)));
            }
            result = QVariant(list);
        } else {
            QVariantMap map;
            for (std::uint32_t i = 0; i < n.count; ++i) {
                map.insert(document_.text(document_.keyAt(n, i)), value(document_.valueAt(n, i)));
            }
            result = QVariant(map);
        }
        converted_[index] = result;
        return result;
    }

  private:
    const PlistDocument::Document& document_;
    std::vector<QVariant> converted_;  // containers already converted, by node
};

}  // namespace

ReadResult read(const QByteArray& bytes) {
    if (PlistDocument::looksLikeBinary(bytes) || PlistDocument::looksLikeXml(bytes)) {
        const PlistDocument::ReadResult parsed = PlistDocument::read(bytes, PlistDocument::Limits());
        if (!parsed.ok()) {
            return {std::nullopt, parsed.error};
        }
        DocumentValues values(parsed.document);
        return {values.value(parsed.document.root), {}};
    }
    if (bytes.size() > PlistDocument::Limits().maxBytes) {
        return {std::nullopt, QStringLiteral("the property list has %1 bytes, more than the %2 allowed")
                                  .arg(bytes.size())
                                  .arg(PlistDocument::Limits().maxBytes)};
    }
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    return OldStyleReader(std::move(text)).run();
}

ReadResult readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt, file.errorString()};
    }
    // A file too large to read is refused before it is read into memory.
    const qsizetype maxBytes = PlistDocument::Limits().maxBytes;
    if (file.size() > maxBytes) {
        return {std::nullopt, QStringLiteral("the property list has %1 bytes, more than the %2 allowed")
                                  .arg(file.size())
                                  .arg(maxBytes)};
    }
    // QIODevice::read allocates all it is asked for: ask for what the file
    // holds, not for the limit.
    return read(file.read(std::min<qint64>(file.size(), maxBytes) + 1));
}

QString quotedString(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '"':
                out += QStringLiteral("\\\"");
                break;
            case '\\':
                out += QStringLiteral("\\\\");
                break;
            case '\n':
                out += QStringLiteral("\\n");
                break;
            case '\r':
                out += QStringLiteral("\\r");
                break;
            case '\t':
                out += QStringLiteral("\\t");
                break;
            default:
                if (c.unicode() < 0x20) {
                    out += QStringLiteral("\\%1").arg(c.unicode(), 3, 8, QChar(u'0'));
                } else {
                    out += c;
                }
        }
    }
    out += u'"';
    return out;
}

QString oldStyleText(const QVariant& value, int indent) {
    const QString pad(indent + 1, u'\t');
    const QString closePad(indent, u'\t');
    switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            QString out = QStringLiteral("{\n");
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                out += pad + quotedString(it.key()) + QStringLiteral(" = ") +
                       oldStyleText(it.value(), indent + 1) + QStringLiteral(";\n");
            }
            return out + closePad + u'}';
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList list = value.toList();
            QString out = QStringLiteral("(\n");
            for (qsizetype i = 0; i < list.size(); ++i) {
                out += pad + oldStyleText(list.at(i), indent + 1) +
                       (i + 1 < list.size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
            }
            return out + closePad + u')';
        }
        case QMetaType::QByteArray:
            return u'<' + QString::fromLatin1(value.toByteArray().toHex()) + u'>';
        case QMetaType::Bool:
            return quotedString(value.toBool() ? QStringLiteral("YES") : QStringLiteral("NO"));
        default:
            return quotedString(value.toString());
    }
}

}  // namespace LWPropertyList
