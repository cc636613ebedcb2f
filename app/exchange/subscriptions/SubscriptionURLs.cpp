#include "exchange/subscriptions/SubscriptionURLs.h"

#include "foundation/LWDefaults.h"

#include <QUrl>

#include <array>
#include <cstdlib>
#include <vector>

namespace exchange::subscriptions {

namespace {

const QString kShareHostKey = QStringLiteral("subscriptionShareLinkHost");
const QString kDefaultShareHost = QStringLiteral("www.dropbox.com");

} // namespace

QString shareLinkHost() {
    return LWDefaults::userDefaults().stringForKeyDefaultValue(kShareHostKey, kDefaultShareHost);
}

QString replaceURLParameter(const QString &url, const QString &parameter, const QString &replacement) {
    for (const QChar separator : {QLatin1Char('?'), QLatin1Char('&')}) {
        if (url.endsWith(separator + parameter))
            return url.left(url.size() - parameter.size()) + replacement;
    }
    for (const QChar separator : {QLatin1Char('?'), QLatin1Char('&')}) {
        const QString inner = separator + parameter + QLatin1Char('&');
        const qsizetype at = url.indexOf(inner);
        if (at >= 0) {
            QString result = url;
            result.replace(at + 1, parameter.size(), replacement);
            return result;
        }
    }
    return url;
}

QString ownSchemeToWeb(const QString &url, const QString &shareHost) {
    static const std::array<QLatin1String, 4> ownSchemes = {
        QLatin1String("quillmates://"), QLatin1String("quillmate://"), QLatin1String("quils://"),
        QLatin1String("quil://")};
    QString result = url;
    for (const QLatin1String scheme : ownSchemes) {
        if (url.startsWith(scheme)) {
            result = QStringLiteral("https://") + url.mid(scheme.size());
            break;
        }
    }
    if (!shareHost.isEmpty() && result.contains(QLatin1Char('/') + shareHost + QLatin1Char('/')))
        result = replaceURLParameter(result, QStringLiteral("dl=0"), QStringLiteral("dl=1"));
    return result;
}

QString ownSchemeToWeb(const QString &url) { return ownSchemeToWeb(url, shareLinkHost()); }

bool ownSchemeMeansPlainHttp(const QString& url) {
    return url.startsWith(QLatin1String("quillmate://")) ||
           url.startsWith(QLatin1String("quil://"));
}

QString withHttpScheme(const QString& url, bool plainHttp) {
    const QLatin1String secure("https://");
    const QLatin1String plain("http://");
    if (plainHttp && url.startsWith(secure, Qt::CaseInsensitive))
        return plain + url.mid(secure.size());
    if (!plainHttp && url.startsWith(plain, Qt::CaseInsensitive))
        return secure + url.mid(plain.size());
    return url;
}

QString sheetAddress(const QString& url, bool allowPlainHttp) {
    const QString web = ownSchemeToWeb(url);
    return ownSchemeMeansPlainHttp(url) && allowPlainHttp ? withHttpScheme(web, true) : web;
}

std::optional<QString> canonicalSubscriptionSource(const std::optional<QString>& url) {
    if (!url)
        return std::nullopt;
    const QString rewritten = ownSchemeToWeb(*url);
    QUrl components(rewritten, QUrl::StrictMode);
    if (!components.isValid())
        return rewritten;
    QString scheme = components.scheme().toLower();
    if (scheme == QLatin1String("https"))
        scheme = QStringLiteral("http");
    components.setScheme(scheme);
    components.setHost(components.host().toLower());
    QString path = components.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    components.setPath(path);
    if (path.toLower().endsWith(QLatin1String(".qmpubset")))
        components.setQuery(QString());
    components.setFragment(QString());
    const QString text = components.toString();
    return text.isEmpty() ? rewritten : text;
}

bool namesPublishedSet(const QString &url) {
    return url.endsWith(QLatin1String(".qmpubset")) || url.contains(QLatin1String(".qmpubset?"));
}

QString intervalLabel(qint64 seconds) {
    struct Label {
        qint64 seconds;
        const char *text;
    };
    static constexpr Label labels[] = {{900, "15m"},   {1800, "30m"},  {3600, "1h"},   {10800, "3h"},
                                       {21600, "6h"},  {43200, "12h"}, {86400, "1d"},  {172800, "2d"},
                                       {604800, "7d"}, {1209600, "14d"}};
    for (const Label &label : labels) {
        if (label.seconds == seconds)
            return QString::fromLatin1(label.text);
    }
    return QStringLiteral("%1s").arg(seconds);
}

const std::vector<qint64> &menuIntervals() {
    static const std::vector<qint64> intervals = {900,   1800,   3600,   10800,  21600,
                                                  43200, 86400, 172800, 604800, 1209600};
    return intervals;
}

qint64 closestInterval(const std::vector<qint64> &intervals, qint64 current, qint64 start, qint64 minimum) {
    qint64 best = start;
    for (const qint64 interval : intervals) {
        if (interval < 1 || interval < minimum)
            continue;
        if (std::llabs(interval - current) < std::llabs(best - current))
            best = interval;
    }
    return best;
}

} // namespace exchange::subscriptions
