// A script sets the running program's global hot keys and its sync folder
// through "pref", as the preferences window would: a well-formed key is
// stored and registered on the desktop at once (pressing it opens the set
// editor), a folder that exists is taken; anything else is refused and
// changes nothing, and a link never moves the sync folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest/QTest>

#include "common/ProgramOnScreen.h"

using app_test::waitUntil;

namespace {

class PreferencesFromScripts : public app_test::ProgramOnScreen {
  protected:
    QJsonObject state() const {
        return program.ask({{"command", "windows"}}).value_or(QJsonObject{});
    }
    bool editorShown() const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("title").toString() == "Quillmate") {
                return true;
            }
        }
        return false;
    }
    // A change answers once it is made (a sync folder is set up in the
    // core first, which took over 3 s on a loaded machine): the long wait.
    QJsonObject pref(const QJsonObject& settings) const {
        return program.answer({{"command", "pref"}, {"settings", settings}});
    }
    QJsonObject pref(const QString& key, const QString& value) const {
        return pref(QJsonObject{{key, value}});
    }
    QString stored(const QString& key) const {
        return program.answer({{"command", "pref"}})
            .value("settings")
            .toObject()
            .value(key)
            .toString();
    }
    // Control+Alt+J as a person presses it.
    void pressControlAltJ() {
        const unsigned control = XKeysymToKeycode(display, XK_Control_L);
        const unsigned alt = XKeysymToKeycode(display, XK_Alt_L);
        const unsigned j = XKeysymToKeycode(display, XK_j);
        XTestFakeKeyEvent(display, control, True, CurrentTime);
        XTestFakeKeyEvent(display, alt, True, CurrentTime);
        XTestFakeKeyEvent(display, j, True, CurrentTime);
        XTestFakeKeyEvent(display, j, False, CurrentTime);
        XTestFakeKeyEvent(display, alt, False, CurrentTime);
        XTestFakeKeyEvent(display, control, False, CurrentTime);
        XSync(display, False);
    }
};

TEST_F(PreferencesFromScripts, AHotKeySetByAScriptIsRegisteredAtOnce) {
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    ASSERT_FALSE(editorShown());

    // Control+Option and J (38) in the stored key codes: show the set editor.
    const QJsonObject set = pref({{"showWindowHotkey", "786432,38"}});
    EXPECT_TRUE(set.value("ok").toBool()) << QJsonDocument(set).toJson().toStdString();
    EXPECT_EQ(stored("showWindowHotkey"), "786432,38");
    pressControlAltJ();
    EXPECT_TRUE(waitUntil([&] { return editorShown(); }, app_test::kProgramWaitMs))
        << "the hot key did not open the set editor";

    // Type-checked: what is not a hot key is refused and changes nothing.
    const QString before = stored("quickSearchHotkey");
    for (const char* bad : {"J", "786432", "786432,x", "1,2,3"}) {
        SCOPED_TRACE(bad);
        const QJsonObject refused = pref({{"quickSearchHotkey", bad}});
        EXPECT_FALSE(refused.value("ok").toBool());
        EXPECT_TRUE(
            refused.value("refused").toArray().first().toString().startsWith("quickSearchHotkey"));
        EXPECT_EQ(stored("quickSearchHotkey"), before);
    }
}

TEST_F(PreferencesFromScripts, TheSyncFolderIsSetOnlyToAFolderThatExistsAndNeverByALink) {
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    const QString folder = program.filePath("shared sets");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QJsonObject set = pref("customSyncFolder", folder);
    EXPECT_TRUE(set.value("ok").toBool()) << QJsonDocument(set).toJson().toStdString();
    EXPECT_EQ(stored("customSyncFolder"), folder);

    const QJsonObject missing = pref("customSyncFolder", program.filePath("no such folder"));
    EXPECT_FALSE(missing.value("ok").toBool());
    EXPECT_FALSE(QJsonDocument(missing).toJson().contains("no such folder"))
        << "the refusal names the path";
    EXPECT_EQ(stored("customSyncFolder"), folder);

    // A link asks the running program to move the folder: even once the
    // user said yes to the link, the folder stays.
    const QString elsewhere = program.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    QProcess* link =
        program.launch({"--from-link", "quillmate://pref?customSyncFolder=" + elsewhere});
    QJsonObject question;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& window :
                 program.answer({{"command", "windows"}}).value("windows").toArray()) {
                if (!window.toObject().value("buttons").toObject().isEmpty()) {
                    question = window.toObject();
                    return true;
                }
            }
            return false;
        },
        10000));
    const QJsonArray yes = question.value("buttons").toObject().value("&Yes").toArray();
    ASSERT_EQ(yes.size(), 4) << QJsonDocument(question).toJson().toStdString();
    click(yes[0].toInt() + yes[2].toInt() / 2, yes[1].toInt() + yes[3].toInt() / 2);
    ASSERT_TRUE(link->state() == QProcess::NotRunning ||
                link->waitForFinished(app_test::kProgramWaitMs));
    // The answered link has run by the time the program answers again.
    EXPECT_TRUE(waitUntil(
        [&] {
            return program.answer({{"command", "windows"}}).value("windows").toArray().isEmpty();
        },
        5000));
    EXPECT_EQ(stored("customSyncFolder"), folder);

    // An empty folder takes it away.
    EXPECT_TRUE(pref("customSyncFolder", "").value("ok").toBool());
    EXPECT_TRUE(stored("customSyncFolder").isEmpty());
}

}  // namespace

namespace {

// The values the guide says are refused, on each road that sets them: the
// "pref" command, a quillmate:// link and, for the pause shortcut, the
// "pauseHotKey" command. Each is refused with its reason and changes
// nothing; what the link carried besides is taken, so the link did run.
// Each value is a case of its own (a start of the program and one of a
// second instance for the link each), so that the cases run in different
// parts: as one test they took 215 s beside other work.
struct RefusedPreference {
    // The case's name in the test's.
    const char* name;
    const char* key;
    const char* value;
    const char* reason;
};
const RefusedPreference kRefusedPreferences[] = {
    {"APauseKeyOfNoKeyNumber", "pauseHotkey", "786432,999", "999 is no key number"},
    {"APauseKeyWithoutAModifier", "pauseHotkey", "0,35", "needs Control or Super"},
    {"APauseKeyWithAltAlone", "pauseHotkey", "524288,35", "needs Control or Super"},
    {"AQuickSearchKeyOfNothing", "quickSearchHotkey", "0,0", "needs Control or Super"},
    {"AWindowKeyWithShiftAlone", "showWindowHotkey", "131072,123", "needs Control or Super"},
    {"AnUpdateHostsPortOutOfRange", "updateServerHost", "host:99999",
     "must be a number from 1 to 65535"},
    {"AnUpdateHostWithASpace", "updateServerHost", "a b", "not a host name"},
    {"AShortUpdateKey", "updatePublicKey", "AAAA", "not an Ed25519 public key"},
    {"ASoundNotInstalled", "Expansion Sound", "Pop",
     "no such sound is installed; the installed sounds are"},
};

class RefusedPreferences : public PreferencesFromScripts,
                           public ::testing::WithParamInterface<RefusedPreference> {};

TEST_P(RefusedPreferences, EveryRoadRefusesWhatTheWindowWouldNotTake) {
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    const RefusedPreference& c = GetParam();
    const QString before = stored(c.key);
    const QJsonObject refused = pref(c.key, c.value);
    EXPECT_FALSE(refused.value("ok").toBool());
    const QString reason = refused.value("refused").toArray().first().toString();
    EXPECT_TRUE(reason.startsWith(QString(c.key) + ": ")) << reason.toStdString();
    EXPECT_TRUE(reason.contains(c.reason)) << reason.toStdString();
    EXPECT_EQ(stored(c.key), before);

    if (QString(c.key) == "pauseHotkey") {
        const QJsonObject command = program.ask({{"command", "pauseHotKey"}, {"shortcut", c.value}})
                                        .value_or(QJsonObject{});
        EXPECT_FALSE(command.value("ok").toBool());
        EXPECT_TRUE(command.value("error").toString().contains(c.reason))
            << QJsonDocument(command).toJson().toStdString();
    }

    const QString marker = QStringLiteral("link%1:").arg(&c - kRefusedPreferences + 1);
    QUrlQuery query;
    query.addQueryItem(c.key, c.value);
    query.addQueryItem("GlyphixQuickSearchPrefix", marker);
    QUrl link("quillmate://pref");
    link.setQuery(query);
    QProcess* sent = program.launch({link.toString(QUrl::FullyEncoded)});
    ASSERT_TRUE(sent->waitForFinished(app_test::kProgramWaitMs));
    EXPECT_TRUE(waitUntil([&] { return stored("GlyphixQuickSearchPrefix") == marker; }, 10000))
        << "the link did not run";
    EXPECT_EQ(stored(c.key), before);

    if (QString(c.key) == "Expansion Sound") {
        // The guide's example is taken.
        EXPECT_TRUE(pref("Expansion Sound", "bell").value("ok").toBool());
        EXPECT_EQ(stored("Expansion Sound"), "bell");
    }
}

INSTANTIATE_TEST_SUITE_P(Each, RefusedPreferences, ::testing::ValuesIn(kRefusedPreferences),
                         [](const ::testing::TestParamInfo<RefusedPreference>& info) {
                             return std::string(info.param.name);
                         });

// Opening the preferences over a sound that is not installed stores
// nothing, and Cancel leaves every setting as it was.
TEST_F(PreferencesFromScripts, PreferencesOpenedAndCancelledChangeNothing) {
    program.writeSettings("{\"Expansion Sound\": \"Pop\", \"Correction Sound\": \"Gone\"}\n");
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    const QJsonObject before = program.answer({{"command", "pref"}}).value("settings").toObject();
    ASSERT_EQ(before.value("Expansion Sound").toString(), "Pop");
    EXPECT_TRUE(
        program.answer({{"command", "open"}, {"sheet", "preferences"}}).value("ok").toBool());
    QJsonArray cancel;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& window : state().value("windows").toArray()) {
                const QJsonObject buttons = window.toObject().value("buttons").toObject();
                for (auto it = buttons.begin(); it != buttons.end(); ++it) {
                    if (QString(it.key()).remove('&') == "Cancel" &&
                        window.toObject().value("title") == "Preferences") {
                        cancel = it.value().toArray();
                        return true;
                    }
                }
            }
            return false;
        },
        30000))
        << shown();
    EXPECT_EQ(program.answer({{"command", "pref"}}).value("settings").toObject(), before)
        << "opening changed a setting";
    ASSERT_EQ(cancel.size(), 4);
    click(cancel[0].toInt() + cancel[2].toInt() / 2, cancel[1].toInt() + cancel[3].toInt() / 2);
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& window : state().value("windows").toArray()) {
                if (window.toObject().value("title") == "Preferences") {
                    return false;
                }
            }
            return true;
        },
        10000))
        << shown();
    EXPECT_EQ(program.answer({{"command", "pref"}}).value("settings").toObject(), before);
}

}  // namespace
