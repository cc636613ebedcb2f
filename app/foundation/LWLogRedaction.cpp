#include "foundation/LWLogRedaction.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include "foundation/LWFormat.h"

namespace LWLogRedaction {

namespace {

// Name parts that mark a secret. A bare "key" is not one: this application
// has many harmless keys (hot keys, settings keys), only API, access, secret,
// private and licence keys are secrets.
const QRegularExpression& secretNamePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("passw(or)?d|passphrase|(^|[^a-z])pass($|[^a-z])|pwd|secret|token|"
                       "credential|auth(?!or($|[^i]))|cookie|session|signature|"
                       "(api|access|secret|private|licen[cs]e)[ _-]?key"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// "name = value", "name: value" and "name=value" with a secret-looking name,
// and "Bearer <token>"; the value runs to the next blank, quote, "&" or ";".
const QRegularExpression& secretAssignmentPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(
            "(\\b[\\w.-]*(?:pass(?:word|wd|phrase)?|pwd|secret|token|credential|auth|"
            "cookie|session|signature|api[_-]?key|access[_-]?key|private[_-]?key)"
            "[\\w.-]*\\s*[:=]\\s*)((?:(?:bearer|basic)\\s+)?(?:\"[^\"]*\"|'[^']*'|[^\\s&;,\"']+))"
            "|(\\bbearer\\s+)([^\\s&;,\"']+)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

}  // namespace

QString redactedMarker() {
    return QStringLiteral("<redacted>");
}

bool isSecretName(const QString& name) {
    // Split camel case so that "apiKey" reads as "api key".
    QString spaced;
    spaced.reserve(name.size() * 2);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (i > 0 && c.isUpper() && name.at(i - 1).isLower()) {
            spaced += QLatin1Char(' ');
        }
        spaced += c;
    }
    return secretNamePattern().match(spaced).hasMatch();
}

QString shortened(const QString& text, int maximum) {
    if (maximum < 0 || text.size() <= maximum) {
        return text;
    }
    qsizetype cut = maximum;
    // Never split a surrogate pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    return text.left(cut) + QStringLiteral("… (%1 more characters)").arg(text.size() - cut);
}

QString redactedText(const QString& text, int maximum) {
    QString result;
    const QRegularExpression& pattern = secretAssignmentPattern();
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        const int prefixGroup = match.capturedStart(1) >= 0 ? 1 : 3;
        result += match.captured(prefixGroup);
        result += redactedMarker();
        last = match.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return shortened(result, maximum);
}

QString redactedSettingValue(const QString& key, const QVariant& value, int maximum) {
    if (isSecretName(key) && value.isValid()) {
        return redactedMarker();
    }
    return redactedText(LWFormat::describe(value), maximum);
}

QString redactedUrl(const QUrl& url, int maximum) {
    QUrl copy = url;
    copy.setUserInfo(QString());
    if (copy.hasQuery()) {
        QUrlQuery query(copy);
        auto items = query.queryItems(QUrl::FullyEncoded);
        for (auto& [name, value] : items) {
            if (isSecretName(QUrl::fromPercentEncoding(name.toUtf8()))) {
                value = QStringLiteral("%3Credacted%3E");
            }
        }
        query.setQueryItems(items);
        copy.setQuery(query);
    }
    if (copy.hasFragment()) {
        copy.setFragment(redactedText(copy.fragment(), -1));
    }
    return shortened(copy.toString(QUrl::FullyEncoded), maximum);
}

}  // namespace LWLogRedaction
