#include "updates/UpdateSettingNames.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

#include <algorithm>

#include "keystroke/shell/ShellPreferences.h"
#include "updates/InstallerHandOff.h"
#include "updates/UpdateSettings.h"

namespace updates {

namespace {

// One label of a DNS name: letters, digits and hyphens, 1 to 63 of them,
// no hyphen at either end.
bool isHostLabel(const QString& label) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
        label.endsWith(QLatin1Char('-'))) {
        return false;
    }
    return std::all_of(label.cbegin(), label.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
    });
}

bool isDottedQuad(const QString& host) {
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return false;
    }
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString& part) {
        bool ok = false;
        const int value = part.toInt(&ok);
        return ok && part.size() <= 3 && value >= 0 && value <= 255 &&
               std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c.isDigit(); });
    });
}

// A host name (letters, digits and hyphens in labels joined by dots, the
// last not all digits; an international name in its ASCII form), an IPv4
// address of four numbers, or an IPv6 address in brackets. Forms a URL
// would read as another host ("1.5" as 1.0.0.5) are none of these.
bool isUpdateHost(const QString& host) {
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        QUrl url;
        url.setHost(host.mid(1, host.size() - 2), QUrl::StrictMode);
        return url.isValid() && url.host().contains(QLatin1Char(':'));
    }
    if (isDottedQuad(host)) {
        return true;
    }
    const QString ascii = QString::fromLatin1(QUrl::toAce(host, QUrl::AceTransitionalProcessing));
    if (ascii.isEmpty() || ascii.size() > 253) {
        return false;
    }
    const QStringList labels = ascii.split(QLatin1Char('.'));
    if (!std::all_of(labels.cbegin(), labels.cend(), isHostLabel)) {
        return false;
    }
    const QString& last = labels.last();
    return !std::all_of(last.cbegin(), last.cend(), [](QChar c) { return c.isDigit(); });
}

// "host" or "host:port", as the update check reads it: a host name or an
// address, and a port from 1 to 65535.
QString updateHostSettingRefusal(const QString& text) {
    QString host = text;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    const bool bracketed = text.startsWith(QLatin1Char('['));
    if (colon >= 0 && (!bracketed || text.lastIndexOf(QLatin1Char(']')) < colon)) {
        const QString port = text.mid(colon + 1);
        bool numbered = false;
        const int number = port.toInt(&numbered);
        if (!numbered || number < 1 || number > 65535 ||
            !std::all_of(port.cbegin(), port.cend(), [](QChar c) { return c.isDigit(); })) {
            return QStringLiteral("the port after \":\" must be a number from 1 to 65535");
        }
        host = text.left(colon);
    }
    if (!isUpdateHost(host)) {
        return QStringLiteral(
            "not a host name or address: a name such as updates.example.org, an address such "
            "as 192.0.2.7 or [2001:db8::7], each with :port (1 to 65535) if need be");
    }
    return QString();
}

// The certificate authorities the update check trusts besides the system's:
// a PEM file, named by its whole path.
QString updateCertificatesSettingRefusal(const QString& text) {
    if (!QDir::isAbsolutePath(text)) {
        return QStringLiteral(
            "the whole path of a PEM file of certificates belongs, beginning with \"/\"");
    }
    return QString();
}

QString updateCertificatesAvailability(const QString& text) {
    const QFileInfo info(text);
    if (!info.isFile() || !info.isReadable()) {
        return QStringLiteral(
                   "%1 is no file Quillmate can read: a PEM file of certificates belongs")
            .arg(text);
    }
    if (QSslCertificate::fromPath(text, QSsl::Pem).isEmpty()) {
        return QStringLiteral("%1 holds no certificate in PEM form").arg(text);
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
    const QString seconds = QStringLiteral("seconds");
    keystroke::shell::ShellPreferences::addNamedSettings({
        NamedSetting{keys::updateServerHost, QMetaType::QString, QVariant(kDefaultUpdateHost),
                     std::nullopt, true, updateHostSettingRefusal,
                     QStringLiteral("a host name or address, with :port from 1 to 65535 if need be")},
        NamedSetting{keys::updatePublicKey, QMetaType::QString, QVariant(kBuiltInPublicKey),
                     std::nullopt, true, updatePublicKeySettingRefusal,
                     QStringLiteral("an Ed25519 public key, 32 bytes in base64")},
        NamedSetting{keys::updateServerCertificates, QMetaType::QString, QVariant(QString()),
                     std::nullopt, true, updateCertificatesSettingRefusal,
                     QStringLiteral("the whole path of a PEM file of certificates"),
                     updateCertificatesAvailability},
        NamedSetting{keys::updateDelayAfterLaunch,
                     QMetaType::Double,
                     QVariant(kDefaultDelayAfterLaunch),
                     wait,
                     false,
                     {},
                     seconds},
        NamedSetting{keys::updateIdleBeforeCheck,
                     QMetaType::Double,
                     QVariant(kDefaultIdleBeforeCheck),
                     wait,
                     false,
                     {},
                     seconds},
        NamedSetting{keys::updateFolderTidyDelay,
                     QMetaType::Double,
                     QVariant(double(kRelicRemovalDelaySeconds)),
                     wait,
                     false,
                     {},
                     seconds},
    });
}

}  // namespace updates
