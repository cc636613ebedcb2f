#pragma once
// The help centre's pages: its start page and its new-request page, on the
// HTTPS host kept in the setting "helpCenterHost" (the application's own
// host when the setting is absent or not an HTTPS address).
#include <QString>
#include <QUrl>

class LWDefaults;

namespace support::HelpCentre {

extern const QString hostKey;        // "helpCenterHost"
extern const QString defaultHost;    // "https://help.quillmate.app"
extern const QString startPath;      // "/hc"
extern const QString newRequestPath; // "/hc/requests/new"

// A plain host name in the setting counts as "https://" + name.
QUrl host();
QUrl host(LWDefaults& defaults);
QUrl pageUrl(const QString& path);
QUrl pageUrl(const QString& path, LWDefaults& defaults);

}  // namespace support::HelpCentre
