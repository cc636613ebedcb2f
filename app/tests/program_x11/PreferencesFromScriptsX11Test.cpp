// A script sets the running program's global hot keys and its sync folder
// through "pref", as the preferences window would: a well-formed key is
// stored and registered on the desktop at once (pressing it opens the set
// editor), a folder that exists is taken; anything else is refused and
// changes nothing, and a link never moves the sync folder.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QProcess>
#include <QtTest/QTest>

#include "common/ProgramOnScreen.h"

using app_test::waitUntil;

namespace {

class PreferencesFromScripts : public app_test::ProgramOnScreen {
  protected:
    QJsonObject state() const { return program.ask({{"command", "windows"}}).value_or(QJsonObject{}); }
    bool editorShown() const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("title").toString() == "Quillmate") {
                return true;
            }
        }
        return false;
    }
    QJsonObject pref(const QJsonObject& settings) const {
        return program.ask({{"command", "pref"}, {"settings", settings}}).value_or(QJsonObject{});
    }
    QJsonObject pref(const QString& key, const QString& value) const { return pref(QJsonObject{{key, value}}); }
    QString stored(const QString& key) const {
        return program.ask({{"command", "pref"}}).value_or(QJsonObject{}).value("settings").toObject().value(key).toString();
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
    EXPECT_TRUE(waitUntil([&] { return editorShown(); }, app_test::kProgramWaitMs)) << "the hot key did not open the set editor";

    // Type-checked: what is not a hot key is refused and changes nothing.
    const QString before = stored("quickSearchHotkey");
    for (const char* bad : {"J", "786432", "786432,x", "1,2,3"}) {
        SCOPED_TRACE(bad);
        const QJsonObject refused = pref({{"quickSearchHotkey", bad}});
        EXPECT_FALSE(refused.value("ok").toBool());
        EXPECT_TRUE(refused.value("refused").toArray().first().toString().startsWith("quickSearchHotkey"));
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
    EXPECT_FALSE(QJsonDocument(missing).toJson().contains("no such folder")) << "the refusal names the path";
    EXPECT_EQ(stored("customSyncFolder"), folder);

    // A link asks the running program to move the folder: even once the
    // user said yes to the link, the folder stays.
    const QString elsewhere = program.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    QProcess* link = program.launch({"--from-link", "quillmate://pref?customSyncFolder=" + elsewhere});
    QJsonObject question;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& window : program.answer({{"command", "windows"}}).value("windows").toArray()) {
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
    ASSERT_TRUE(link->state() == QProcess::NotRunning || link->waitForFinished(app_test::kProgramWaitMs));
    // The answered link has run by the time the program answers again.
    EXPECT_TRUE(waitUntil([&] { return program.answer({{"command", "windows"}}).value("windows").toArray().isEmpty(); },
                          5000));
    EXPECT_EQ(stored("customSyncFolder"), folder);

    // An empty folder takes it away.
    EXPECT_TRUE(pref("customSyncFolder", "").value("ok").toBool());
    EXPECT_TRUE(stored("customSyncFolder").isEmpty());
}

}  // namespace
