#pragma once
// "/Url": the text of the document at a web address. The expansion waits
// for it, so the wait is bounded (time and size), only http and https are
// read, and the caller decides beforehand whether the rule may fetch at all
// (its set is trusted, the user's keys are not held).
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace IncludeUrl {

inline constexpr std::chrono::milliseconds timeLimit{10'000};
inline constexpr qint64 maximumBytes = 4 * 1024 * 1024;

// The address a marker's text names: "http://" is put in front unless the
// text begins with "http" (in any case). None for another scheme written
// out ("file:", "ftp://", "data:") and for what is no web address.
std::optional<QUrl> addressFor(const QString& text);

struct Outcome {
    std::optional<QString> text;  // the document's text when it was read
    QString error;                // why not, otherwise
};

// Reads the document on a worker thread while the calling thread waits,
// at most `limit` and `maxBytes`; redirects stay on http and https.
Outcome fetch(const QUrl& url, std::chrono::milliseconds limit = timeLimit,
              qint64 maxBytes = maximumBytes);

// The document's text: the charset its content type or HTML names, else
// UTF-8, else Latin-1.
QString decodeDocument(const QByteArray& data, const QByteArray& contentType);

}  // namespace IncludeUrl
