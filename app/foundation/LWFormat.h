#pragma once
// printf-style formatting for the application's log lines, with "%@" for an
// object's description. The arguments are type-checked at the call: each one
// becomes a tagged value, and a conversion that does not fit its argument
// (a "%d" given a text, a missing argument) prints a visible marker instead of
// reading garbage as the C functions would.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace LWFormat {

// One argument of a format, reduced to the few kinds the conversions need.
struct Argument {
    enum class Kind { Signed, Unsigned, Floating, Text, Pointer };
    Kind kind = Kind::Text;
    long long signedValue = 0;
    unsigned long long unsignedValue = 0;
    double floatingValue = 0;
    QString text;
    const void* pointer = nullptr;
};

// The description of a value as "%@" prints it: texts as they are, numbers in
// their shortest form, lists and dictionaries in a compact bracketed form,
// nothing as "(null)".
QString describe(const QVariant& value);

inline Argument makeArgument(bool value) {
    Argument a;
    a.kind = Argument::Kind::Signed;
    a.signedValue = value ? 1 : 0;
    a.text = value ? QStringLiteral("1") : QStringLiteral("0");
    return a;
}

template <std::integral T>
requires(!std::same_as<T, bool>) Argument makeArgument(T value) {
    Argument a;
    if constexpr (std::is_signed_v<T>) {
        a.kind = Argument::Kind::Signed;
        a.signedValue = static_cast<long long>(value);
        a.unsignedValue = static_cast<unsigned long long>(a.signedValue);
        a.text = QString::number(a.signedValue);
    } else {
        a.kind = Argument::Kind::Unsigned;
        a.unsignedValue = static_cast<unsigned long long>(value);
        a.signedValue = static_cast<long long>(a.unsignedValue);
        a.text = QString::number(a.unsignedValue);
    }
    return a;
}

template <std::floating_point T>
Argument makeArgument(T value) {
    Argument a;
    a.kind = Argument::Kind::Floating;
    a.floatingValue = static_cast<double>(value);
    a.text = QString::number(a.floatingValue, 'g', 16);
    return a;
}

inline Argument textArgument(QString text) {
    Argument a;
    a.kind = Argument::Kind::Text;
    a.text = std::move(text);
    return a;
}

inline Argument makeArgument(const QString& value) {
    return textArgument(value.isNull() ? QStringLiteral("(null)") : value);
}
inline Argument makeArgument(const char* value) {
    return textArgument(value ? QString::fromUtf8(value) : QStringLiteral("(null)"));
}
inline Argument makeArgument(const std::string& value) {
    return textArgument(QString::fromStdString(value));
}
inline Argument makeArgument(std::string_view value) {
    return textArgument(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}
inline Argument makeArgument(const QByteArray& value) {
    return textArgument(QString::fromUtf8(value));
}
inline Argument makeArgument(const QStringList& value) {
    return textArgument(describe(QVariant(value)));
}
inline Argument makeArgument(const QVariant& value) {
    return textArgument(describe(value));
}
inline Argument makeArgument(const QVariantMap& value) {
    return textArgument(describe(QVariant(value)));
}
inline Argument makeArgument(const QVariantList& value) {
    return textArgument(describe(QVariant(value)));
}
inline Argument makeArgument(const QUrl& value) {
    return textArgument(value.toString(QUrl::FullyEncoded));
}
inline Argument makeArgument(const QDateTime& value) {
    return textArgument(value.toString(Qt::ISODateWithMs));
}
template <typename T>
requires(std::is_pointer_v<T> &&
         !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>) Argument
    makeArgument(T value) {
    Argument a;
    a.kind = Argument::Kind::Pointer;
    a.pointer = static_cast<const void*>(value);
    a.text = QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(a.pointer), 0, 16);
    return a;
}

// The readable name of a class, for log lines that name the receiver's
// class ("RecordingObserver" rather than a mangled name).
QString className(const std::type_info& type);

// Formats with already converted arguments.
QString formatArguments(const char* format, const std::vector<Argument>& arguments);

// Formats printf-style: %d %i %u %x %X %o %c %e %f %g %a %s %p %% and %@, with
// flags, width, precision (also "*") and length modifiers, which are accepted
// and ignored because the arguments carry their own sizes.
template <typename... Args>
QString format(const char* format, const Args&... args) {
    std::vector<Argument> arguments;
    arguments.reserve(sizeof...(Args));
    (arguments.push_back(makeArgument(args)), ...);
    return formatArguments(format, arguments);
}

}  // namespace LWFormat
