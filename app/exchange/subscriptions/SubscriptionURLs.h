#pragma once
// The addresses of published sets: the program's own link schemes, share
// links of a cloud-storage service that must ask for the file rather than its
// preview page, the canonical form that tells whether two subscriptions have
// one source, and the short labels of check intervals.
#include <QString>

#include <optional>
#include <vector>

namespace exchange::subscriptions {

// The host whose share links answer "dl=0" with a preview page; kept in the
// setting "subscriptionShareLinkHost".
QString shareLinkHost();

// Replaces the value of one parameter ("dl=0" → "dl=1"): the URL's last
// parameter, else its first occurrence followed by "&"; unchanged when the
// parameter does not occur.
QString replaceURLParameter(const QString &url, const QString &parameter, const QString &replacement);

// "quillmate://", "quillmates://", "quil://" and "quils://" (lower case only)
// become "https://": the program never downloads a set over plain HTTP
// unless the user allows it for that subscription. A share link of
// `shareHost` asks for the file.
QString ownSchemeToWeb(const QString &url, const QString &shareHost);
QString ownSchemeToWeb(const QString &url);

// Whether the link's own scheme stands for plain http ("quillmate://",
// "quil://"; "quillmates://" and "quils://" stand for https).
bool ownSchemeMeansPlainHttp(const QString& url);
// The address the subscription sheet downloads for what it was given: an
// own scheme that stands for http becomes http only when the user allows an
// unencrypted download, else https; other addresses as ownSchemeToWeb.
QString sheetAddress(const QString& url, bool allowPlainHttp);
// The same address with the other scheme: "https://" for "http://" when
// unencrypted downloads are not allowed, "http://" for "https://" when they
// are; other addresses unchanged.
QString withHttpScheme(const QString& url, bool plainHttp);

// Equal for two addresses of one published file: own schemes rewritten,
// scheme and host in lower case with "https" counted as "http", trailing
// slashes of the path removed, no query for a ".qmpubset" path, no fragment.
std::optional<QString> canonicalSubscriptionSource(const std::optional<QString> &url);

// A published set is named by its address: it ends in ".qmpubset" or holds
// ".qmpubset?".
bool namesPublishedSet(const QString &url);

// "15m", "1h", "1d", … for the intervals of the menus; other values as "<n>s".
QString intervalLabel(qint64 seconds);

// The intervals the menus offer, in seconds, shortest first.
const std::vector<qint64> &menuIntervals();

// The item of `intervals` to select for `current`: starting from `start`,
// an item becomes the choice only when it is strictly closer to `current`;
// items below `minimum` are never chosen.
qint64 closestInterval(const std::vector<qint64> &intervals, qint64 current, qint64 start,
                       qint64 minimum = 1);

} // namespace exchange::subscriptions
