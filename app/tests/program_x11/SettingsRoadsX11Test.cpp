// Every road to a setting reads its value by one rule, on the running
// program: a settings file written by hand is read at start as "pref"
// reads a command, and what neither takes goes back to its standard value
// and is told once in a window that names what the file held, what fits
// and the copy of the file as it was; "pref" and "pauseHotKey" refuse with
// what fits and store what they take in one form; a settings folder the
// program cannot write answers the request with the failure and tells the
// person once.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace {

using app_test::ProgramUnderTest;
using app_test::waitUntil;

class SettingsRoads : public ::testing::Test {
  protected:
    void SetUp() override {
        home = std::make_unique<ProgramUnderTest>();
        ASSERT_NO_FATAL_FAILURE(home->prepareHome());
    }
    void TearDown() override {
        if (!immutableFolder.isEmpty()) {
            QProcess::execute("chattr", {"-i", immutableFolder});
        }
        home->end(ProgramUnderTest::Ending::Kill);
    }

    QString settingsFolder() const { return home->filePath("config/Quillmate"); }
    QString settingsPath() const { return settingsFolder() + "/settings.json"; }
    QByteArray settingsBytes() const {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The texts of the windows of the program that say every fragment.
    QString windowSaying(const QStringList& fragments) const {
        for (const QJsonValue& window : home->windowsState().value("windows").toArray()) {
            QString said;
            for (const QJsonValue& text : window.toObject().value("texts").toArray()) {
                said += text.toString() + u'\n';
            }
            if (std::all_of(fragments.cbegin(), fragments.cend(),
                            [&said](const QString& fragment) { return said.contains(fragment); })) {
                return said;
            }
        }
        return QString();
    }
    int windowsSaying(const QString& fragment) const {
        int count = 0;
        for (const QJsonValue& window : home->windowsState().value("windows").toArray()) {
            for (const QJsonValue& text : window.toObject().value("texts").toArray()) {
                if (text.toString().contains(fragment)) {
                    ++count;
                    break;
                }
            }
        }
        return count;
    }
    QJsonObject listed() const {
        return home->answer({{"command", "pref"}}).value("settings").toObject();
    }
    QJsonObject pref(const QJsonObject& settings) const {
        return home->ask({{"command", "pref"}, {"settings", settings}}, 10000)
            .value_or(QJsonObject{});
    }
    bool quits() {
        home->ask({{"command", "quit"}});
        return home->process()->waitForFinished(app_test::kProgramWaitMs);
    }

    std::unique_ptr<ProgramUnderTest> home;
    QString immutableFolder;
};

TEST_F(SettingsRoads, TheStartTellsWhatNoRoadWouldTakeAndWritesNothingStrange) {
    // The file as a person might edit it: values out of range, a host that
    // is none, shortcuts no key makes, two shortcuts with one key, a damaged
    // line besides, and values that are right but written otherwise.
    const QByteArray original = R"({
    "updateInterval": 1e30,
    "updateDelayAfterLaunch": -1e308,
    "updateIdleBeforeCheck": 9.9e307,
    "updateServerHost": "host:99999",
    "pauseHotkey": "0,0",
    "quickSearchHotkey": "786432,999",
    "suggestionHotkey": "abc",
    "showWindowHotkey": "-1,35",
    "defineSelectionHotkey": "786432,35",
    "defineClipboardHotkey": "786432,35",
    "updateFolderTidyDelay": 30.0,
    "Expansion Sound": "bell",
    "broken": [
}
)";
    home->writeSettings(original);
    ASSERT_NO_FATAL_FAILURE(home->start());
    QString said;
    ASSERT_TRUE(waitUntil(
        [&] {
            said = windowSaying(
                {"\"updateInterval\" held the number 1e+30 where a whole number from 0 to 3",
                 "\"updateDelayAfterLaunch\" held the number -1e+308 where a number from 0 to "
                 "31536000 belongs (seconds)",
                 "\"updateIdleBeforeCheck\" held the number 9.9e+307",
                 "\"updateServerHost\" held the text \"host:99999\": the port after",
                 "\"pauseHotkey\" held the text \"0,0\": key 0 needs Control or Super",
                 "\"quickSearchHotkey\" held the text \"786432,999\": 999 is no key number",
                 "\"suggestionHotkey\" held the text \"abc\": not a shortcut",
                 "\"showWindowHotkey\" held the text \"-1,35\": -1 are no modifiers",
                 "\"defineClipboardHotkey\" held Ctrl+Alt+P, the shortcut of Define from "
                 "selection as well; it was moved to Ctrl+Alt+T",
                 "is damaged"});
            return !said.isEmpty();
        },
        60000))
        << home->windowsShown();
    EXPECT_EQ(windowsSaying("held the number 1e+30"), 1) << "told once";

    // The copy the window names is the file as it was, and the only one.
    const QStringList copies =
        QDir(settingsFolder()).entryList({"settings.json.damaged-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("The file as it was is kept as %1/%2.")
                                  .arg(settingsFolder(), copies.first())))
        << said.toStdString();
    QFile copy(settingsFolder() + "/" + copies.first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original);

    // `pref` lists what the program now uses: the standard values.
    const QJsonObject now = listed();
    EXPECT_EQ(now.value("updateInterval"), QJsonValue(2));
    EXPECT_EQ(now.value("updateDelayAfterLaunch"), QJsonValue(10));
    EXPECT_EQ(now.value("updateServerHost"), QJsonValue("updates.quillmate.org"));
    for (const char* key :
         {"pauseHotkey", "quickSearchHotkey", "suggestionHotkey", "showWindowHotkey"}) {
        EXPECT_EQ(now.value(key), QJsonValue("")) << key;
    }
    EXPECT_EQ(now.value("defineSelectionHotkey"), QJsonValue("786432,35"));
    EXPECT_EQ(now.value("defineClipboardHotkey"), QJsonValue("786432,17"));
    EXPECT_EQ(now.value("Expansion Sound"), QJsonValue("bell"));

    ASSERT_TRUE(quits());
    const QByteArray after = settingsBytes();
    EXPECT_FALSE(after.contains("$double")) << after.toStdString();
    const QJsonObject written = QJsonDocument::fromJson(after).object();
    for (const char* key : {"updateDelayAfterLaunch", "updateIdleBeforeCheck", "updateServerHost", "pauseHotkey",
                            "quickSearchHotkey", "suggestionHotkey", "showWindowHotkey"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
    // Written back, if at all, as the standard value in the store's form;
    // a whole number as a number or its text, never as a tagged object.
    EXPECT_TRUE(!written.contains("updateInterval") || written.value("updateInterval") == QJsonValue("2"))
        << after.toStdString();
    EXPECT_TRUE(written.value("updateFolderTidyDelay") == QJsonValue(30) ||
                written.value("updateFolderTidyDelay") == QJsonValue("30"))
        << after.toStdString();

    // The next start has nothing to tell.
    ASSERT_NO_FATAL_FAILURE(home->start());
    QTest::qWait(1500);
    EXPECT_EQ(windowsSaying("setting(s) held"), 0) << home->windowsShown();
}

TEST_F(SettingsRoads, PrefAndPauseHotKeyRefuseWithWhatFitsAndStoreOneForm) {
    ASSERT_NO_FATAL_FAILURE(home->start());
    ASSERT_TRUE(pref({{"showWindowHotkey", "786432,35"}}).value("ok").toBool());
    const struct {
        const char* key;
        QJsonValue value;
        const char* reason;
    } cases[] = {
        {"pauseHotkey", "786432,35",
         "Ctrl+Alt+P is already the shortcut of Show the set editor (showWindowHotkey)"},
        {"pauseHotkey", "-262144,35", "-262144 are no modifiers"},
        {"pauseHotkey", "9223372036854775807,35", "Super 1048576"},
        {"updateServerHost", true, "a text belongs (a host name or address"},
        {"updateServerHost", 1.5, "a text belongs (a host name or address"},
        {"updateServerHost", "1.5", "not a host name or address"},
        {"updateServerCertificates", QJsonObject{}, "a text"},
        {"updateServerCertificates", QJsonArray{}, "a text"},
        {"updateServerCertificates", QString("/etc/ssl/a") + QChar(0) + "b.pem",
         "without control characters"},
        {"GlyphixQuickSearchPrefix", QJsonArray{}, "a text"},
        {"GlyphixQuickSearchPrefix", QString("g") + QChar(0), "without control characters"},
        {"updateDelayAfterLaunch", true, "a number from 0 to 31536000 belongs (seconds)"},
        {"updateInterval", 99,
         "a whole number from 0 to 3 belongs (0 never, 1 daily, 2 weekly, 3 monthly)"},
    };
    const QByteArray before = settingsBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(
            std::string(c.key) + " " +
            QJsonDocument(QJsonArray{c.value}).toJson(QJsonDocument::Compact).toStdString());
        const QJsonObject answer = pref({{c.key, c.value}});
        EXPECT_FALSE(answer.value("ok").toBool());
        EXPECT_TRUE(answer.value("changed").toArray().isEmpty());
        const QString reason = answer.value("refused").toArray().first().toString();
        EXPECT_TRUE(reason.startsWith(QString(c.key) + ": ")) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
    }
    EXPECT_EQ(settingsBytes(), before) << "nothing refused is written";

    // What is taken is stored in one form, and every road shows it.
    EXPECT_TRUE(pref({{"quickSearchHotkey", " 262144 , 1 "}}).value("ok").toBool());
    EXPECT_EQ(listed().value("quickSearchHotkey"), QJsonValue("262144,1"));
    for (const char* refused : {"-262144,35", "9223372036854775807,35", "786432,35"}) {
        const QJsonObject answer =
            home->ask({{"command", "pauseHotKey"}, {"shortcut", refused}}).value_or(QJsonObject{});
        EXPECT_FALSE(answer.value("ok").toBool()) << refused;
        EXPECT_EQ(listed().value("pauseHotkey"), QJsonValue("")) << refused;
    }
    const QJsonObject paused =
        home->answer({{"command", "pauseHotKey"}, {"shortcut", "786432,36"}});
    EXPECT_TRUE(paused.value("registered").toBool())
        << QJsonDocument(paused).toJson().toStdString();
    EXPECT_EQ(listed().value("pauseHotkey"), QJsonValue("786432,36"));
    EXPECT_EQ(QJsonDocument::fromJson(settingsBytes()).object().value("pauseHotkey"),
              QJsonValue("786432,36"));
}

// As the person sees it with a folder that does not let them write: the
// change holds while the program runs, the answer says it was not saved,
// and one window tells it.
TEST_F(SettingsRoads, AFolderThatCannotBeWrittenAnswersTheRequestAndIsToldOnce) {
    ASSERT_NO_FATAL_FAILURE(home->start());
    ASSERT_TRUE(pref({{"updateInterval", "1"}}).value("ok").toBool());
    // Root writes into any folder it may not: an immutable one stops it
    // too; another user is stopped by the permissions.
    if (::geteuid() == 0) {
        if (QProcess::execute("chattr", {"+i", settingsFolder()}) != 0) {
            GTEST_SKIP() << "running as root where folders cannot be made immutable";
        }
        immutableFolder = settingsFolder();
    } else {
        ASSERT_TRUE(QFile::setPermissions(settingsFolder(),
                                          QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QJsonObject answer = pref({{"QuickExpansion", "0"}, {"updateInterval", "3"}});
    EXPECT_FALSE(answer.value("ok").toBool());
    EXPECT_EQ(answer.value("saved"), QJsonValue(false));
    EXPECT_EQ(answer.value("changed").toArray().size(), 2);
    EXPECT_TRUE(answer.value("error").toString().contains(settingsPath()))
        << QJsonDocument(answer).toJson().toStdString();
    EXPECT_EQ(listed().value("updateInterval"), QJsonValue(3))
        << "the change holds while the program runs";
    EXPECT_FALSE(pref({{"updateInterval", "2"}}).value("ok").toBool());
    ASSERT_TRUE(
        waitUntil([&] { return windowsSaying("Quillmate cannot save its settings") == 1; }, 30000))
        << home->windowsShown();
    QTest::qWait(500);
    EXPECT_EQ(windowsSaying("Quillmate cannot save its settings"), 1) << "told once";
}

}  // namespace
