#pragma once
// What the application starts of the foundation once the application object
// exists: per-application settings over the application's resource, the URL
// commands it answers itself, the per-user socket for a second start, and
// the handler entry for "quillmate:" links. The commands of windows that are
// not built here come in through QMURLCommandTargets.
#include <QString>
#include <QUrl>

#include "foundation/QMURLCommands.h"

class QMURLServer;

// The targets of URL commands that other parts of the application perform.
// The application controller fills them at start-up (its own "quit" and
// "pref", the set editor's "open", "vcheck", "updateplist", "search",
// "statistics" and its import of published sets under "*"). An empty target
// leaves its command unregistered: such a URL falls back to "*", and the
// stand-in catch-all logs a warning that the command is not available and
// does nothing else.
struct QMURLCommandTargets {
    QMURLCommands::Command open;               // "open"
    QMURLCommands::Command versionCheck;       // "vcheck"
    QMURLCommands::Command updateAppSettings;  // "updateplist" (changes files)
    QMURLCommands::Command search;             // "search"
    QMURLCommands::Command preferences;        // "pref" (changes settings)
    QMURLCommands::Command statistics;         // "statistics"
    QMURLCommands::Command importFromURL;      // "*": published set files
    // "quit"; empty: quit the application.
    QMURLCommands::Command quit;
};

namespace QMApplicationServices {

// The resource the per-application settings start from.
QString appSettingsResourcePath();

// Asks the user a yes-or-no question in a dialog (no when nobody can be
// asked: no screen, or the question cannot be shown).
bool askUser(const QString& question);

// Registers the commands on the registry: "appsetting" (the per-application
// settings answer for themselves), "quit", the given targets and, without an
// import target, a "*" that only logs what it received.
void registerURLCommands(QMURLCommands& commands, const QMURLCommandTargets& targets);

// Logs a URL and its parts; the catch-all until the set editor registers its
// import of published sets. Names the command as not available (a warning),
// since nothing else happens.
std::optional<QVariant> defaultHandler(const QUrl& url, QMURLOrigin origin);

struct StartOptions {
    QString executablePath;  // for the link handler entry; empty: none written
    bool listen = true;      // open the per-user socket
};

// Sets everything up; the socket server (or nullptr when it could not
// listen) lives until the application object goes.
QMURLServer* start(const StartOptions& options, const QMURLCommandTargets& targets = {});

}  // namespace QMApplicationServices
