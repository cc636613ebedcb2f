#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/xattr.h>

#include "common/ScopedEnv.h"
#include "foundation/LWAppSettings.h"
#include "foundation/Logger.h"
#include "foundation/QMApplicationServices.h"
#include "foundation/QMDesktopEntry.h"
#include "foundation/QMURLCommands.h"
#include "foundation/URLExtensions.h"

namespace {

TEST(URLCommandsWiring, ChangingCommandsFromLinksNeedTheUsersYes) {
    QMURLCommands commands;
    QStringList ran;
    QStringList asked;
    bool answer = false;
    commands.setConfirmer([&](const QString& question) {
        asked.append(question);
        return answer;
    });
    auto record = [&ran](const QString& tag) {
        return [&ran, tag](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
            ran.append(tag);
            return std::nullopt;
        };
    };
    commands.registerCommand("quit", record("quit"), QMURLCommandEffect::Changes);
    commands.registerCommand("search", record("search"));

    const struct {
        const char* url;
        QMURLOrigin origin;
        bool yes;
        bool asks;
        bool runs;
    } cases[] = {
        {"quillmate://quit", QMURLOrigin::Link, false, true, false},
        {"quillmate://quit", QMURLOrigin::Link, true, true, true},
        {"quillmate://quit", QMURLOrigin::LocalSocket, false, false, true},
        {"quillmate://search?text=x", QMURLOrigin::Link, false, false, true},
    };
    for (const auto& c : cases) {
        ran.clear();
        asked.clear();
        answer = c.yes;
        EXPECT_TRUE(commands.dispatch(QUrl(c.url), c.origin));
        EXPECT_EQ(asked.size(), c.asks ? 1 : 0) << c.url;
        EXPECT_EQ(ran.size(), c.runs ? 1 : 0) << c.url;
        if (c.asks) {
            EXPECT_TRUE(asked[0].contains("quit"));
        }
    }
    // Nobody to ask: no.
    commands.setConfirmer({});
    ran.clear();
    commands.dispatch(QUrl("quillmate://quit"), QMURLOrigin::Link);
    EXPECT_TRUE(ran.isEmpty());
}

TEST(URLCommandsWiring, RegistersItsOwnCommandsAndTheGivenTargets) {
    QMURLCommands commands;
    QMURLCommandTargets targets;
    bool searched = false;
    targets.search = [&searched](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
        searched = true;
        return std::nullopt;
    };
    targets.quit = [](const QUrl&, QMURLOrigin) -> std::optional<QVariant> { return std::nullopt; };
    QMApplicationServices::registerURLCommands(commands, targets);
    for (const char* key : {"appsetting", "quit", "search", "*"}) {
        EXPECT_TRUE(commands.isRegistered(key)) << key;
    }
    for (const char* key : {"open", "vcheck", "updateplist", "pref", "statistics"}) {
        EXPECT_FALSE(commands.isRegistered(key)) << key;
    }
    EXPECT_EQ(commands.keyForCommandName("unknown").value_or(""), "*");
    commands.dispatch(QUrl("quillmate://Search?text=a"), QMURLOrigin::Link);
    EXPECT_TRUE(searched);
}

// Until the set editor hands in its targets, a link to one of its commands
// reaches the stand-in catch-all, which says so instead of doing nothing
// silently.
TEST(URLCommandsWiring, CommandsWithoutTargetSayTheyAreNotAvailable) {
    QMURLCommands commands;
    QMApplicationServices::registerURLCommands(commands, {});
    QStringList lines;
    const Logger::Sink previous =
        Logger::setSink([&lines](const QString& line) { lines.append(line); });
    const std::int64_t level = Logger::logLevel();
    Logger::setLogLevel(Logger::Warning);
    const struct {
        const char* url;
        const char* line;
    } cases[] = {
        {"quillmate://Open?set=Work",
         "[WARNING] URL command \"open\" is not available (URL of 25 characters)"},
        {"quillmate://statistics",
         "[WARNING] URL command \"statistics\" is not available (URL of 22 characters)"},
        {"quillmate://nothing?text=private",
         "[WARNING] no URL command performs \"nothing\" (URL of 32 characters)"},
    };
    for (const auto& c : cases) {
        lines.clear();
        EXPECT_TRUE(commands.dispatch(QUrl(c.url), QMURLOrigin::Link)) << c.url;
        EXPECT_EQ(lines.join('\n').toStdString(), c.line) << c.url;
    }
    Logger::setLogLevel(level);
    Logger::setSink(previous);
}

TEST(URLCommandsWiring, DesktopEntryQuotesTheProgram) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/quillmate", R"("/usr/bin/quillmate")"},
        {"/opt/My Apps/quillmate", R"("/opt/My Apps/quillmate")"},
        {"/home/a$b/q`x`/\"q\"", R"("/home/a\\$b/q\\`x\\`/\\"q\\"")"},
        {"/x/back\\slash", R"("/x/back\\\\slash")"},
        {"/x/100%/q", R"("/x/100%%/q")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QMDesktopEntry::quotedExecArgument(c.path).value_or("(none)"), c.exec) << c.path;
    }
    EXPECT_FALSE(QMDesktopEntry::quotedExecArgument("/x/line\nbreak"));
    const QString entry = QMDesktopEntry::urlHandlerEntry("/opt/q q/quillmate").value_or("");
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/q q/quillmate\" --from-link %u\n"));
    EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/quillmate;\n"));
}

TEST(URLCommandsWiring, MimeAppsGetsADefaultOnlyWhenTheUserHasNone) {
    const QString ours = "x-scheme-handler/quillmate=quillmate-url-handler.desktop";
    EXPECT_EQ(QMDesktopEntry::mimeAppsWithDefault(""), "[Default Applications]\n" + ours + "\n");
    EXPECT_EQ(QMDesktopEntry::mimeAppsWithDefault("[Added Associations]\na=b.desktop\n"),
              "[Added Associations]\na=b.desktop\n\n[Default Applications]\n" + ours + "\n");
    EXPECT_EQ(QMDesktopEntry::mimeAppsWithDefault(
                  "[Default Applications]\ntext/plain=gedit.desktop\n[Other]\n"),
              "[Default Applications]\n" + ours + "\ntext/plain=gedit.desktop\n[Other]\n");
    const QString mine = "[Default Applications]\nx-scheme-handler/quillmate = other.desktop\n";
    EXPECT_EQ(QMDesktopEntry::mimeAppsWithDefault(mine), mine);
}

TEST(URLCommandsWiring, InstallsTheHandlerEntryForThisUser) {
    QTemporaryDir data, config;
    QString error;
    ASSERT_TRUE(
        QMDesktopEntry::installURLHandler("/usr/bin/quillmate", &error, data.path(), config.path()))
        << error.toStdString();
    QFile entry(data.filePath("applications/quillmate-url-handler.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=\"/usr/bin/quillmate\" --from-link %u"));
    QFile mimeApps(config.filePath("mimeapps.list"));
    ASSERT_TRUE(mimeApps.open(QIODevice::ReadOnly));
    EXPECT_TRUE(mimeApps.readAll().contains("x-scheme-handler/quillmate="));
    // Again: nothing changes.
    EXPECT_TRUE(QMDesktopEntry::installURLHandler("/usr/bin/quillmate", &error, data.path(),
                                                  config.path()));
}

TEST(URLCommandsWiring, FileTagsLiveInTheExtendedAttribute) {
    QTemporaryDir dir;
    const QString path = dir.filePath("tagged.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QUrl url = QUrl::fromLocalFile(path);
    EXPECT_EQ(URLExtensions::fileTagNames(url).value_or(QStringList{"(none)"}), QStringList());
    if (::setxattr(QFile::encodeName(path).constData(), URLExtensions::tagAttribute, "x", 1, 0) !=
        0) {
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
    }
    ASSERT_TRUE(URLExtensions::setFileTagNames(url, {"Work", "urgent", "a,b", "Work"}));
    EXPECT_EQ(URLExtensions::fileTagNames(url).value_or(QStringList()),
              (QStringList{"Work", "urgent"}));
    EXPECT_TRUE(URLExtensions::hasFileTag(url, "work"));
    EXPECT_FALSE(URLExtensions::hasFileTag(url, "home"));
    EXPECT_FALSE(URLExtensions::hasFileTag(url, ""));
    ASSERT_TRUE(URLExtensions::setFileTagNames(url, {}));
    EXPECT_EQ(URLExtensions::fileTagNames(url).value_or(QStringList{"(none)"}), QStringList());
    EXPECT_FALSE(URLExtensions::fileTagNames(QUrl("https://example.org/x")));
    EXPECT_FALSE(URLExtensions::fileTagNames(QUrl::fromLocalFile(dir.filePath("missing"))));
    EXPECT_EQ(URLExtensions::tagsFromAttributeValue(" a, b ,,c"), (QStringList{"a", "b", "c"}));
}

}  // namespace

namespace {

TEST(URLCommandsWiring, StartWiresTheSettingsAndTheRegistry) {
    QTemporaryDir data;
    app_test::ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QMApplicationServices::StartOptions options;
    options.listen = false;
    EXPECT_EQ(QMApplicationServices::start(options), nullptr);
    // The built-in resource is found, so the application's settings start
    // from it.
    const QVariantMap settings = LWAppSettings::appSettingsDictionary();
    EXPECT_TRUE(settings.contains("default"));
    EXPECT_TRUE(settings.contains("safeInputSources"));
    for (const char* key : {"appsetting", "quit", "*"}) {
        EXPECT_TRUE(QMURLCommands::handler().isRegistered(key)) << key;
    }
    // A link may not quit without the user's yes, and nobody can be asked
    // here.
    bool quitRan = false;
    QMURLCommands::handler().registerCommand(
        "quit",
        [&quitRan](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
            quitRan = true;
            return std::nullopt;
        },
        QMURLCommandEffect::Changes);
    QMURLCommands::handler().dispatch(QUrl("quillmate://quit"), QMURLOrigin::Link);
    EXPECT_FALSE(quitRan);
    LWAppSettings::setEnvironment({});
}

}  // namespace
