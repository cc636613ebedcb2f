#include "updates/UpdateSettingNames.h"

#include <QByteArray>
#include <QUrl>

#include "keystroke/shell/ShellPreferences.h"
#include "updates/InstallerHandOff.h"
#include "updates/UpdateSettings.h"

namespace updates {

namespace {

// "host" or "host:port", as the update check reads it: a host name or an
// address, and a port from 1 to 65535.
QString updateHostSettingRefusal(const QString& text) {
    QString host = text;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && !text.endsWith(QLatin1Char(']'))) {
        bool numbered = false;
        const int port = text.mid(colon + 1).toInt(&numbered);
        if (!numbered || port < 1 || port > 65535) {
            return QStringLiteral("the port after \":\" must be a number from 1 to 65535");
        }
        host = text.left(colon);
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host, QUrl::StrictMode);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty()) {
        return QStringLiteral("not a host name or address (host or host:port)");
    }
    return QString();
}

// The packages are verified with a raw Ed25519 key: 32 bytes in base64.
QString updatePublicKeySettingRefusal(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32 || text.toLatin1() != text.toUtf8()) {
        return QStringLiteral("not an Ed25519 public key (32 bytes in base64)");
    }
    return QString();
}

}  // namespace

void nameUpdateSettingsForCommands() {
    using keystroke::shell::ShellPreferences::NamedSetting;
    // The waits are seconds from none to a year (a longer one is read as a
    // year anyway); where updates come from is this user's own business,
    // never a link's.
    const std::pair<double, double> wait{0, kLongestSettingWait};
    keystroke::shell::ShellPreferences::addNamedSettings({
        NamedSetting{keys::updateServerHost, QMetaType::QString, QVariant(kDefaultUpdateHost),
                     std::nullopt, true, updateHostSettingRefusal},
        NamedSetting{keys::updatePublicKey, QMetaType::QString, QVariant(kBuiltInPublicKey),
                     std::nullopt, true, updatePublicKeySettingRefusal},
        NamedSetting{keys::updateServerCertificates, QMetaType::QString, QVariant(QString()),
                     std::nullopt, true},
        NamedSetting{keys::updateDelayAfterLaunch, QMetaType::Double,
                     QVariant(kDefaultDelayAfterLaunch), wait, false},
        NamedSetting{keys::updateIdleBeforeCheck, QMetaType::Double,
                     QVariant(kDefaultIdleBeforeCheck), wait, false},
        NamedSetting{keys::updateFolderTidyDelay, QMetaType::Double,
                     QVariant(double(kRelicRemovalDelaySeconds)), wait, false},
    });
}

}  // namespace updates
