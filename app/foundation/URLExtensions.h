#pragma once
// File tags of a file URL. Tags live in the extended attribute
// "user.xdg.tags" as a comma-separated list, the convention file managers and
// desktop search tools share.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace URLExtensions {

// The name of the attribute that holds the tags.
inline constexpr const char* tagAttribute = "user.xdg.tags";

// The tags of the file, an empty list for a file without tags; nothing when
// the URL is not a local file or the attribute cannot be read.
std::optional<QStringList> fileTagNames(const QUrl& url);
// Whether the file carries the tag, compared without regard to case.
bool hasFileTag(const QUrl& url, const QString& tag);
// Replaces the file's tags (an empty list removes the attribute). Tags that
// hold a comma are dropped, as the list could not keep them apart.
bool setFileTagNames(const QUrl& url, const QStringList& tags);

// The list form of the attribute's value and back.
QStringList tagsFromAttributeValue(const QByteArray& value);
QByteArray attributeValueFromTags(const QStringList& tags);

}  // namespace URLExtensions
