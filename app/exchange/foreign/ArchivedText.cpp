#include "exchange/foreign/ArchivedText.h"

#include "model/setfiles/KeyedArchive.h"

#include <QColor>
#include <QFont>
#include <QTextCharFormat>

namespace exchange::foreign {

namespace {

struct ObjectView {
    QString className;
    QVariantMap fields;
};

std::optional<ObjectView> viewOf(const QVariant& value) {
    if (const ArchivedObject* object = KeyedArchive::asObject(value)) {
        return ObjectView{object->className, object->fields.toMap()};
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap fields = value.toMap();
        const QString className = fields.take(QStringLiteral("$className")).toString();
        if (!className.isEmpty()) {
            return ObjectView{className, fields};
        }
    }
    return std::nullopt;
}

bool isAttributedStringClass(const QString& name) {
    return name == QLatin1String("NSAttributedString") || name == QLatin1String("NSMutableAttributedString");
}

// Colours: calibrated or device RGB ("r g b a" as text), grey ("w a"), or a
// named catalogue colour with its RGB fallback under "NSColor".
std::optional<QColor> colourOf(const QVariant& value, int depth = 0) {
    const std::optional<ObjectView> view = viewOf(value);
    if (!view || view->className != QLatin1String("NSColor") || depth > 2) {
        return std::nullopt;
    }
    const auto components = [](const QVariant& data) {
        QList<double> numbers;
        for (const QByteArray& part : data.toByteArray().replace('\0', ' ').simplified().split(' ')) {
            bool ok = false;
            const double number = part.toDouble(&ok);
            if (ok) {
                numbers.append(std::clamp(number, 0.0, 1.0));
            }
        }
        return numbers;
    };
    const QList<double> rgb = components(view->fields.value(QStringLiteral("NSRGB")));
    if (rgb.size() >= 3) {
        return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]),
                                rgb.size() > 3 ? float(rgb[3]) : 1.0f);
    }
    const QList<double> white = components(view->fields.value(QStringLiteral("NSWhite")));
    if (!white.isEmpty()) {
        return QColor::fromRgbF(float(white[0]), float(white[0]), float(white[0]),
                                white.size() > 1 ? float(white[1]) : 1.0f);
    }
    return colourOf(view->fields.value(QStringLiteral("NSColor")), depth + 1);
}

QTextCharFormat formatOf(const QVariant& attributes) {
    QTextCharFormat format;
    const QVariantMap map = attributes.toMap();
    if (const std::optional<ObjectView> font = viewOf(map.value(QStringLiteral("NSFont")))) {
        const QString name = font->fields.value(QStringLiteral("NSName")).toString();
        if (!name.isEmpty()) {
            // PostScript names: "Family-Style".
            const QString family = name.section(u'-', 0, 0);
            const QString style = name.section(u'-', 1);
            format.setFontFamilies({family});
            if (style.contains(QLatin1String("Bold"), Qt::CaseInsensitive) ||
                name.contains(QLatin1String("Bold"), Qt::CaseInsensitive)) {
                format.setFontWeight(QFont::Bold);
            }
            if (style.contains(QLatin1String("Italic"), Qt::CaseInsensitive) ||
                style.contains(QLatin1String("Oblique"), Qt::CaseInsensitive)) {
                format.setFontItalic(true);
            }
        }
        bool ok = false;
        const double size = font->fields.value(QStringLiteral("NSSize")).toDouble(&ok);
        if (ok && size > 0 && size < 1000) {
            format.setFontPointSize(size);
        }
    }
    if (const auto colour = colourOf(map.value(QStringLiteral("NSColor")))) {
        format.setForeground(*colour);
    }
    if (const auto colour = colourOf(map.value(QStringLiteral("NSBackgroundColor")))) {
        format.setBackground(*colour);
    }
    if (map.value(QStringLiteral("NSUnderline")).toLongLong() != 0) {
        format.setFontUnderline(true);
    }
    if (map.value(QStringLiteral("NSStrikethrough")).toLongLong() != 0) {
        format.setFontStrikeOut(true);
    }
    return format;
}

// The run table: pairs of (length, attribute index), each an unsigned
// number in 7-bit groups, low group first.
std::optional<QList<std::pair<qsizetype, qsizetype>>> runTable(const QByteArray& info) {
    QList<std::pair<qsizetype, qsizetype>> runs;
    QList<qsizetype> numbers;
    quint64 value = 0;
    int shift = 0;
    for (const char byte : info) {
        const auto bits = static_cast<unsigned char>(byte);
        if (shift > 56) {
            return std::nullopt;
        }
        value |= quint64(bits & 0x7F) << shift;
        if (bits & 0x80) {
            shift += 7;
            continue;
        }
        if (value > quint64(std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        numbers.append(qsizetype(value));
        value = 0;
        shift = 0;
    }
    if (shift != 0 || numbers.size() % 2 != 0) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < numbers.size(); i += 2) {
        runs.append({numbers[i], numbers[i + 1]});
    }
    return runs;
}

}  // namespace

std::optional<AttributedString> attributedStringFromDecoded(const QVariant& value) {
    const std::optional<ObjectView> view = viewOf(value);
    if (!view || !isAttributedStringClass(view->className)) {
        return std::nullopt;
    }
    QVariant stringValue = view->fields.value(QStringLiteral("NSString"));
    if (const auto inner = viewOf(stringValue)) {  // a string object of the tolerant reader
        stringValue = inner->fields.value(QStringLiteral("NS.string"));
    }
    if (stringValue.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    const QString text = stringValue.toString();
    const QVariant attributes = view->fields.value(QStringLiteral("NSAttributes"));
    if (attributes.typeId() != QMetaType::QVariantList) {
        return AttributedString(text, formatOf(attributes));
    }
    const QVariantList table = attributes.toList();
    const auto runs = runTable(view->fields.value(QStringLiteral("NSAttributeInfo")).toByteArray());
    if (!runs) {
        return AttributedString(text);
    }
    AttributedString out;
    qsizetype at = 0;
    for (const auto& [length, index] : *runs) {
        if (at >= text.size()) {
            break;
        }
        const qsizetype take = std::min(length, text.size() - at);
        const QTextCharFormat format =
            index >= 0 && index < table.size() ? formatOf(table.at(index)) : QTextCharFormat();
        out.append(text.mid(at, take), format);
        at += take;
    }
    if (at < text.size()) {
        out.append(text.mid(at), QTextCharFormat());
    }
    return out;
}

std::optional<AttributedString> attributedStringFromArchive(const QByteArray& data) {
    KeyedArchive::Limits limits;
    limits.maxBytes = 32 * 1024 * 1024;
    limits.maxObjects = 200'000;
    limits.maxDepth = 32;
    limits.allowedClasses = {QStringLiteral("NSAttributedString"), QStringLiteral("NSMutableAttributedString"),
                             QStringLiteral("NSFont"), QStringLiteral("NSColor"),
                             QStringLiteral("NSParagraphStyle"), QStringLiteral("NSMutableParagraphStyle"),
                             QStringLiteral("NSTextTab")};
    const KeyedArchive::DecodeResult decoded = KeyedArchive::decode(data, limits);
    if (!decoded.ok()) {
        return std::nullopt;
    }
    return attributedStringFromDecoded(decoded.top.value(QStringLiteral("root")));
}

}  // namespace exchange::foreign
