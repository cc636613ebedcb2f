#include "windows/support/HelpCentre.h"

#include "foundation/LWDefaults.h"

namespace support::HelpCentre {

const QString hostKey = QStringLiteral("helpCenterHost");
const QString defaultHost = QStringLiteral("https://help.quillmate.app");
const QString startPath = QStringLiteral("/hc");
const QString newRequestPath = QStringLiteral("/hc/requests/new");

QUrl host() { return host(LWDefaults::userDefaults()); }

QUrl host(LWDefaults& defaults) {
    QString text = defaults.stringForKey(hostKey).trimmed();
    if (!text.isEmpty() && !text.contains(QLatin1String("://"))) {
        text.prepend(QLatin1String("https://"));
    }
    const QUrl configured(text, QUrl::StrictMode);
    if (configured.isValid() && configured.scheme() == QLatin1String("https") && !configured.host().isEmpty() &&
        configured.userInfo().isEmpty()) {
        return configured;
    }
    return QUrl(defaultHost);
}

QUrl pageUrl(const QString& path) { return pageUrl(path, LWDefaults::userDefaults()); }

QUrl pageUrl(const QString& path, LWDefaults& defaults) {
    QUrl url = host(defaults);
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

}  // namespace support::HelpCentre
