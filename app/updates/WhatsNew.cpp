#include "updates/WhatsNew.h"

#include <QSet>
#include <QStringDecoder>

#include "foundation/Logger.h"
#include "foundation/system/LWUtilities.h"
#include "updates/UpdateFetch.h"

namespace updates {

QString whatsNewLanguageCode(const QString& uiLanguage) {
    const QString code = uiLanguage.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
    // The C and POSIX locales of a bare session are English.
    if (code.isEmpty() || code.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
        code == QLatin1String("C") || code == QLatin1String("POSIX")) {
        return QStringLiteral("EN");
    }
    return code.toUpper();
}

QString whatsNewBulletLine(const QString& line) {
    return QString(QChar(0x2022)) + QLatin1Char('\t') + line + QLatin1Char('\n');
}

int fetchWhatsNewChain(UpdateServer& server, const QString& whatsNewFolder,
                       const QString& startIdentifier, const QString& runningVersion,
                       qint64 maxBytes, const std::function<void(const WhatsNewPart&)>& onPart) {
    QSet<QString> fetched;
    bool firstPart = true;
    bool englishOnly = false;
    int delivered = 0;
    QString identifier = startIdentifier;
    int attempts = 0;
    while (!identifier.isEmpty() && attempts < 2 * kMaxWhatsNewParts &&
           delivered < kMaxWhatsNewParts) {
        ++attempts;
        const qsizetype dash = identifier.lastIndexOf(QLatin1Char('-'));
        const QString version = dash >= 0 ? identifier.left(dash) : identifier;
        const QString language = dash >= 0 ? identifier.mid(dash + 1) : QString();
        if (LWUtilities::compareVersionWithVersion(version, runningVersion) <= 0) {
            break;
        }
        if (fetched.contains(identifier)) {
            Logger::logWithLevel(Logger::Trace, "Fetching version %@ again would create a cycle",
                                 identifier);
            break;
        }
        fetched.insert(identifier);
        const QUrl url(whatsNewFolder + QString::fromLatin1(QUrl::toPercentEncoding(identifier)) +
                       QStringLiteral(".txt"));
        FetchResult result;
        if (!url.isValid()) {
            Logger::logWithLevel(Logger::Trace, "***Cannot get URL %@", url.toString());
        } else {
            result = server.fetch(url, maxBytes);
        }
        if (!result.data) {
            if (dash < 0) {
                break;
            }
            if (language != QLatin1String("EN")) {
                englishOnly = true;
            }
            Logger::logWithLevel(Logger::Trace, "English only: %d", int(englishOnly));
            identifier = version;
            continue;
        }
        Logger::logWithLevel(Logger::Trace, "got data (%tu bytes)", std::size_t(result.data->size()));
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(*result.data);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        const QStringList lines = text.split(QLatin1Char('\n'));
        if (lines.size() < 2) {
            break;
        }
        WhatsNewPart part;
        part.identifier = identifier;
        part.first = firstPart;
        part.englishOnly = firstPart && englishOnly;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (!lines[i].isEmpty()) {
                part.bullets.append(lines[i]);
            }
        }
        if (part.englishOnly) {
            englishOnly = false;
        }
        onPart(part);
        ++delivered;
        const QString next = lines.first().trimmed();
        if (next.isEmpty()) {
            break;
        }
        firstPart = false;
        identifier = next;
    }
    return delivered;
}

}  // namespace updates
