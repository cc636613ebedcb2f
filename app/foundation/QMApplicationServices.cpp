#include "foundation/QMApplicationServices.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include "foundation/LWAppSettings.h"
#include "foundation/Logger.h"
#include "foundation/QMDesktopEntry.h"
#include "foundation/QMURLServer.h"
#include "foundation/QMUtilities.h"

// The resources live in the static application library, whose linker keeps
// them only when something names them.
static void initResources() {
    Q_INIT_RESOURCE(appsettings);
    Q_INIT_RESOURCE(markers);  // the set editor's marker menu
}

namespace {

// The commands whose targets other parts of the application hand in.
const QStringList& laterCommandNames() {
    static const QStringList names = {QStringLiteral("open"),        QStringLiteral("vcheck"),
                                      QStringLiteral("updateplist"), QStringLiteral("search"),
                                      QStringLiteral("pref"),        QStringLiteral("statistics")};
    return names;
}

}  // namespace

namespace QMApplicationServices {

QString appSettingsResourcePath() {
    initResources();
    return QStringLiteral(":/AppSettings.plist");
}

bool askUser(const QString& question) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
        QGuiApplication::platformName() == QLatin1String("offscreen")) {
        Logger::logWithLevel(Logger::Warning, "nobody to ask, so no: %@", question);
        return false;
    }
    return QMessageBox::question(nullptr, QStringLiteral("Quillmate"), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QVariant> defaultHandler(const QUrl& url, QMURLOrigin) {
    Logger::logWithLevel(Logger::Trace, "url = %@", url.toString());
    Logger::logWithLevel(Logger::Trace, "host = %@", url.host());
    Logger::logWithLevel(Logger::Trace, "scheme = %@", url.scheme());
    Logger::logWithLevel(Logger::Trace, "parameterString = %@", QString());
    Logger::logWithLevel(Logger::Trace, "port = %@", url.port());
    Logger::logWithLevel(Logger::Trace, "fragment = %@", url.fragment());
    Logger::logWithLevel(Logger::Trace, "user = %@", url.userName());
    Logger::logWithLevel(Logger::Trace, "query = %@", url.query());
    // Without this line a link to a command whose window has not started
    // would vanish without a trace at the usual log level.
    // The URL's parameters may carry the user's text: the warning names the
    // command and the URL's length only.
    const QString name = url.host().toLower();
    const auto length = static_cast<long long>(url.toString().size());
    if (laterCommandNames().contains(name)) {
        Logger::logWithLevel(Logger::Warning,
                             "URL command \"%@\" is not available (URL of %lld characters)", name,
                             length);
    } else {
        Logger::logWithLevel(Logger::Warning,
                             "no URL command performs \"%@\" (URL of %lld characters)", name,
                             length);
    }
    return std::nullopt;
}

void registerURLCommands(QMURLCommands& commands, const QMURLCommandTargets& targets) {
    using Effect = QMURLCommandEffect;
    // "appsetting" checks its origin and asks the user itself: showing is
    // open to links, writing and deleting only to the user's own command
    // line, after a yes.
    commands.registerCommand(QStringLiteral("appsetting"),
                             [](const QUrl& url, QMURLOrigin origin) -> std::optional<QVariant> {
                                 const auto answer =
                                     LWAppSettings::addAppSettingFromURL(url, origin);
                                 if (!answer) {
                                     return std::nullopt;
                                 }
                                 return QVariant(*answer);
                             });
    QMURLCommands::Command quit = targets.quit;
    if (!quit) {
        quit = [](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
            return std::nullopt;
        };
    }
    commands.registerCommand(QStringLiteral("quit"), quit, Effect::Changes);
    const struct {
        const char* name;
        const QMURLCommands::Command& target;
        Effect effect;
    } optional[] = {
        {"open", targets.open, Effect::ReadOnly},
        {"vcheck", targets.versionCheck, Effect::ReadOnly},
        {"updateplist", targets.updateAppSettings, Effect::Changes},
        {"search", targets.search, Effect::ReadOnly},
        {"pref", targets.preferences, Effect::Changes},
        {"statistics", targets.statistics, Effect::ReadOnly},
        {"*", targets.importFromURL, Effect::ReadOnly},
    };
    for (const auto& entry : optional) {
        if (entry.target) {
            commands.registerCommand(QString::fromLatin1(entry.name), entry.target, entry.effect);
        }
    }
    if (!targets.importFromURL) {
        commands.registerCommand(QStringLiteral("*"), defaultHandler);
    }
}

QMURLServer* start(const StartOptions& options, const QMURLCommandTargets& targets) {
    LWAppSettings::Environment environment;
    environment.resourcePath = appSettingsResourcePath();
    environment.confirm = askUser;
    LWAppSettings::setEnvironment(environment);

    // Sounds cached before a sleep may be gone after it.
    QMUtilities::registerWakeNotification();

    QMURLCommands& commands = QMURLCommands::handler();
    commands.setConfirmer(askUser);
    registerURLCommands(commands, targets);

    QMURLServer* server = nullptr;
    if (options.listen) {
        server = new QMURLServer(QCoreApplication::instance());
        QString error;
        if (!server->listen(QString(), &error)) {
            Logger::logWithLevel(Logger::Warning, "no URL hand-over: %@", error);
            delete server;
            server = nullptr;
        }
    }
    if (!options.executablePath.isEmpty()) {
        QString error;
        if (!QMDesktopEntry::installURLHandler(options.executablePath, &error)) {
            Logger::logWithLevel(Logger::Warning, "no handler for quillmate: links: %@", error);
        }
    }
    return server;
}

}  // namespace QMApplicationServices
