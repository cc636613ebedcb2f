#include "foundation/URLExtensions.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/xattr.h>

#include "foundation/Logger.h"

namespace URLExtensions {

QStringList tagsFromAttributeValue(const QByteArray& value) {
    QStringList tags;
    for (const QString& piece : QString::fromUtf8(value).split(u',')) {
        const QString tag = piece.trimmed();
        if (!tag.isEmpty()) {
            tags.append(tag);
        }
    }
    return tags;
}

QByteArray attributeValueFromTags(const QStringList& tags) {
    QStringList kept;
    for (const QString& tag : tags) {
        const QString t = tag.trimmed();
        if (!t.isEmpty() && !t.contains(u',') && !kept.contains(t)) {
            kept.append(t);
        }
    }
    return kept.join(u',').toUtf8();
}

std::optional<QStringList> fileTagNames(const QUrl& url) {
    Logger::logWithLevel(Logger::Trace, "URL: %@", url.toDisplayString());
    if (!url.isLocalFile()) {
        Logger::logWithLevel(Logger::Trace, "   error %@", QStringLiteral("not a local file"));
        return std::nullopt;
    }
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    QByteArray value(4096, Qt::Uninitialized);
    while (true) {
        const ssize_t size = ::getxattr(path.constData(), tagAttribute, value.data(),
                                        static_cast<std::size_t>(value.size()));
        if (size >= 0) {
            value.truncate(size);
            break;
        }
        if (errno == ENODATA) {
            Logger::logWithLevel(Logger::Trace, "   OK, tags: %@", QStringList());
            return QStringList();
        }
        if (errno == ERANGE && value.size() < 1024 * 1024) {
            value.resize(value.size() * 4);
            continue;
        }
        Logger::logWithLevel(Logger::Trace, "   error %@",
                             QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    const QStringList tags = tagsFromAttributeValue(value);
    Logger::logWithLevel(Logger::Trace, "   OK, tags: %@", tags);
    return tags;
}

bool hasFileTag(const QUrl& url, const QString& tag) {
    if (tag.isEmpty()) {
        return false;
    }
    const auto tags = fileTagNames(url);
    return tags && tags->contains(tag, Qt::CaseInsensitive);
}

bool setFileTagNames(const QUrl& url, const QStringList& tags) {
    if (!url.isLocalFile()) {
        return false;
    }
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    const QByteArray value = attributeValueFromTags(tags);
    if (value.isEmpty()) {
        return ::removexattr(path.constData(), tagAttribute) == 0 || errno == ENODATA;
    }
    return ::setxattr(path.constData(), tagAttribute, value.constData(),
                      static_cast<std::size_t>(value.size()), 0) == 0;
}

}  // namespace URLExtensions
