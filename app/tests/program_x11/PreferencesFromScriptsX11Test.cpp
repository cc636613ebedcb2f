// A script sets the running program's global hot keys through "pref", as
// the preferences window would: a well-formed key is stored and registered
// on the desktop at once (pressing it opens the set editor), anything else
// is refused and leaves the stored key as it was.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    EXPECT_TRUE(waitUntil([&] { return editorShown(); }, 5000)) << "the hot key did not open the set editor";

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

}  // namespace
