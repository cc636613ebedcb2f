#pragma once
// What log lines may show of values that can carry secrets: settings values,
// the output of scripts and the queries of URLs. Values under names that look
// like secrets are replaced by "<redacted>", secret-looking assignments inside
// free text ("password=...", "token: ...", "Bearer ...") lose their values, and
// everything is cut to a length that keeps a log readable.
#include <QString>
#include <QUrl>
#include <QVariant>

namespace LWLogRedaction {

inline constexpr int defaultMaximumLength = 200;

// The marker that stands for a hidden value.
QString redactedMarker();

// Whether a key, parameter or variable name suggests a secret (password,
// token, secret, key, credential, auth, cookie, session, signature...).
bool isSecretName(const QString& name);

// The text cut to at most `maximum` characters, with a note of how much was
// left out.
QString shortened(const QString& text, int maximum = defaultMaximumLength);

// Free text (script output, command lines) with secret-looking assignments
// hidden, then shortened.
QString redactedText(const QString& text, int maximum = defaultMaximumLength);

// The description of a settings value for a log line: hidden when the key
// suggests a secret, else described, secret-looking parts hidden and
// shortened.
QString redactedSettingValue(const QString& key, const QVariant& value,
                             int maximum = defaultMaximumLength);

// A URL for a log line: user information removed, the values of query
// parameters with secret-looking names hidden, the whole shortened.
QString redactedUrl(const QUrl& url, int maximum = defaultMaximumLength);

}  // namespace LWLogRedaction
