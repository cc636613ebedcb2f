#include "windows/support/HelpCentre.h"

#include "foundation/LWDefaults.h"

namespace support::HelpCentre {

const QString hostKey = QStringLiteral("helpCenterHost");
const QString defaultHost = QStringLiteral("https://help.quillmate.app");
const QString startPath = QStringLiteral("/hc");
const QString newRequestPath = QStringLiteral("/hc/requests/new");

QUrl host() {
    const QUrl configured(LWDefaults::userDefaults().stringForKey(hostKey).trimmed(), QUrl::StrictMode);
    if (configured.isValid() && configured.scheme() == QLatin1String("https") && !configured.host().isEmpty() &&
        configured.userInfo().isEmpty()) {
        return configured;
    }
    return QUrl(defaultHost);
}

QUrl pageUrl(const QString& path) {
    QUrl url = host();
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

}  // namespace support::HelpCentre
