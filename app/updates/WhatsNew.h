#pragma once
// The release notes between the running version and the offered one: a
// chain of text files on the update server, each naming the next older one
// in its first line, fetched in the user's language with a fall-back to
// English. At most kMaxWhatsNewParts parts are fetched, and a chain that
// points back to a part already fetched stops.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace updates {

class UpdateServer;

inline constexpr int kMaxWhatsNewParts = 20;

struct WhatsNewPart {
    QString identifier;    // "9.2-EN", or "9.2" for the English fall-back
    QStringList bullets;   // the non-empty lines after the first
    bool first = false;    // the newest part (heading without a blank line)
    bool englishOnly = false;  // the user's language had no notes
};

// "EN" for English, else the user-interface language's code in capitals.
QString whatsNewLanguageCode(const QString& uiLanguage);

// Fetches the chain from the identifier (for example "9.2-DE") on the
// calling worker thread and hands every part to onPart, in order. Returns
// how many parts it delivered.
int fetchWhatsNewChain(UpdateServer& server, const QString& whatsNewFolder,
                       const QString& identifier, const QString& runningVersion, qint64 maxBytes,
                       const std::function<void(const WhatsNewPart&)>& onPart);

// One bullet line as the window shows it: "•", a tab, the text.
QString whatsNewBulletLine(const QString& line);

}  // namespace updates
