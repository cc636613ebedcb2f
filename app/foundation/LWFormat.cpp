#include "foundation/LWFormat.h"

#include <QJsonDocument>
#include <QMetaType>

#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace LWFormat {

namespace {

QString describeList(const QVariantList& list) {
    QStringList parts;
    parts.reserve(list.size());
    for (const QVariant& item : list) {
        parts.append(describe(item));
    }
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString describeMap(const QVariantMap& map) {
    QStringList parts;
    parts.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        parts.append(it.key() + QStringLiteral(" = ") + describe(it.value()));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral("; ")) + QLatin1Char('}');
}

// The C library's formatting of one conversion, for numbers; the conversion
// holds flags, width and precision already resolved to digits.
template <typename T>
QString cFormat(const std::string& conversionText, T value) {
    char buffer[128];
    const int length = std::snprintf(buffer, sizeof buffer, conversionText.c_str(), value);
    if (length < 0) {
        return {};
    }
    if (static_cast<size_t>(length) < sizeof buffer) {
        return QString::fromUtf8(buffer, length);
    }
    std::string large(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(large.data(), large.size(), conversionText.c_str(), value);
    large.resize(static_cast<size_t>(length));
    return QString::fromStdString(large);
}

// Pads a text to a width like printf does for "%s" ("-" pads on the right).
QString pad(QString text, int width, bool leftAlign) {
    if (width > 0 && text.size() < width) {
        const QString fill(width - text.size(), QLatin1Char(' '));
        text = leftAlign ? text + fill : fill + text;
    }
    return text;
}

const QString mismatch = QStringLiteral("<?>");

}  // namespace

QString describe(const QVariant& value) {
    if (!value.isValid()) {
        return QStringLiteral("(null)");
    }
    switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case QMetaType::Double:
            return QString::number(value.toDouble(), 'g', 16);
        case QMetaType::Float:
            return QString::number(value.toFloat(), 'g', 7);
        case QMetaType::QByteArray:
            return QStringLiteral("<%1 bytes>").arg(value.toByteArray().size());
        case QMetaType::QDateTime:
            return value.toDateTime().toString(Qt::ISODateWithMs);
        case QMetaType::QStringList:
        case QMetaType::QVariantList:
            return describeList(value.toList());
        case QMetaType::QVariantMap:
            return describeMap(value.toMap());
        default:
            break;
    }
    if (value.canConvert<QString>()) {
        return value.toString();
    }
    return QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
}

QString className(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) {
        return QString::fromLatin1(type.name());
    }
    QString name = QString::fromLatin1(demangled);
    std::free(demangled);
    return name;
}

QString formatArguments(const char* format, const std::vector<Argument>& arguments) {
    QString out;
    if (format == nullptr) {
        return out;
    }
    size_t next = 0;
    auto take = [&]() -> const Argument* {
        return next < arguments.size() ? &arguments[next++] : nullptr;
    };
    const char* p = format;
    const char* literalStart = p;
    auto flushLiteral = [&](const char* end) {
        if (end > literalStart) {
            out += QString::fromUtf8(literalStart, static_cast<qsizetype>(end - literalStart));
        }
    };
    while (*p != '\0') {
        if (*p != '%') {
            ++p;
            continue;
        }
        flushLiteral(p);
        const char* start = p++;
        if (*p == '%') {
            out += QLatin1Char('%');
            literalStart = ++p;
            continue;
        }
        std::string flags;
        while (*p != '\0' && std::string_view("-+ #0'").find(*p) != std::string_view::npos) {
            if (*p != '\'') {
                flags += *p;
            }
            ++p;
        }
        int width = -1;
        if (*p == '*') {
            const Argument* a = take();
            width = a ? static_cast<int>(a->signedValue) : 0;
            if (width < 0) {
                flags += '-';
                width = -width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                width = (width < 0 ? 0 : width) * 10 + (*p - '0');
                if (width > 4096) {
                    width = 4096;
                }
                ++p;
            }
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                const Argument* a = take();
                precision = a ? static_cast<int>(a->signedValue) : 0;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    precision = precision * 10 + (*p - '0');
                    if (precision > 4096) {
                        precision = 4096;
                    }
                    ++p;
                }
            }
        }
        while (*p != '\0' && std::string_view("hlLqjzt").find(*p) != std::string_view::npos) {
            ++p;
        }
        const char conversion = *p;
        if (conversion == '\0') {
            // A lone "%" at the end stays as written.
            out += QString::fromUtf8(start);
            literalStart = p;
            break;
        }
        ++p;
        literalStart = p;
        std::string conversionText = "%" + flags;
        if (width >= 0) {
            conversionText += std::to_string(width);
        }
        if (precision >= 0) {
            conversionText += "." + std::to_string(precision);
        }
        const bool leftAlign = flags.find('-') != std::string::npos;
        const Argument* a = take();
        if (a == nullptr) {
            out += mismatch;
            continue;
        }
        switch (conversion) {
            case 'd':
            case 'i':
                if (a->kind == Argument::Kind::Signed || a->kind == Argument::Kind::Unsigned) {
                    out += cFormat(conversionText + "lld", a->signedValue);
                } else if (a->kind == Argument::Kind::Floating) {
                    out +=
                        cFormat(conversionText + "lld", static_cast<long long>(a->floatingValue));
                } else {
                    out += mismatch;
                }
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                if (a->kind == Argument::Kind::Signed || a->kind == Argument::Kind::Unsigned) {
                    out += cFormat(conversionText + "ll" + conversion, a->unsignedValue);
                } else {
                    out += mismatch;
                }
                break;
            case 'c':
                if (a->kind == Argument::Kind::Signed || a->kind == Argument::Kind::Unsigned) {
                    {
                        const char32_t character = static_cast<char32_t>(a->unsignedValue);
                        out += pad(QString::fromUcs4(&character, 1), width, leftAlign);
                    }
                } else {
                    out += mismatch;
                }
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                double v = a->floatingValue;
                if (a->kind == Argument::Kind::Signed) {
                    v = static_cast<double>(a->signedValue);
                } else if (a->kind == Argument::Kind::Unsigned) {
                    v = static_cast<double>(a->unsignedValue);
                } else if (a->kind != Argument::Kind::Floating) {
                    out += mismatch;
                    break;
                }
                out += cFormat(conversionText + conversion, v);
                break;
            }
            case 'p':
                out += pad(a->text, width, leftAlign);
                break;
            case 's':
            case '@': {
                QString text = a->text;
                if (precision >= 0 && text.size() > precision) {
                    text.truncate(precision);
                }
                out += pad(text, width, leftAlign);
                break;
            }
            default:
                // An unknown conversion is printed as written; its argument is
                // used up so that later ones stay in place.
                out += QString::fromUtf8(start, static_cast<qsizetype>(p - start));
                break;
        }
    }
    flushLiteral(p);
    return out;
}

}  // namespace LWFormat
