// The hot-key field offscreen: which keys it takes alone and with which
// modifiers, clearing, Tab, the serialized form, labels and menu key
// equivalents on US and German layouts.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "keystroke/LWKeyboard.h"
#include "keystroke/shell/HotKeyLabels.h"
#include "keystroke/shell/HotKeyRules.h"
#include "platform/KeyboardLayoutXkb.h"
#include "windows/editor/sheets/LWHotkeyField.h"

using editor::sheets::LWHotkeyField;

namespace {

std::shared_ptr<const LWKeyboard> keyboardFor(const QString& layout) {
    QString error;
    auto xkb = platform::XkbKeyboardLayout::fromNames(layout, QString(), &error);
    EXPECT_TRUE(xkb) << error.toStdString();
    return std::make_shared<LWKeyboard>(xkb);
}

class HotkeyFieldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        before = new QLineEdit(&window);
        field = new LWHotkeyField(&window);
        after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(field);
        layout->addWidget(after);
        field->setKeyboard(keyboardFor("us"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        field->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(field->hasFocus());
    }

    QWidget window;
    QLineEdit* before = nullptr;
    LWHotkeyField* field = nullptr;
    QLineEdit* after = nullptr;
};

}  // namespace

TEST_F(HotkeyFieldTest, RecordsOnlyWhatAGlobalHotKeyMayBe) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool recorded;
        QString description;
        QString shown;
        const char* pressed;  // the combination as a script would give it
    };
    const Case cases[] = {
        {"A alone", Qt::Key_A, Qt::NoModifier, false, "", "", "0,0"},
        {"Ctrl-A", Qt::Key_A, Qt::ControlModifier, true, "262144,0", "⌃A", "262144,0"},
        {"Super-A", Qt::Key_A, Qt::MetaModifier, true, "1048576,0", "⌘A", "1048576,0"},
        {"Alt-A", Qt::Key_A, Qt::AltModifier, false, "", "", "524288,0"},
        {"Shift-A", Qt::Key_A, Qt::ShiftModifier, false, "", "", "131072,0"},
        {"Alt-P", Qt::Key_P, Qt::AltModifier, false, "", "", "524288,35"},
        {"Shift-Alt-Space", Qt::Key_Space, Qt::ShiftModifier | Qt::AltModifier, false, "", "", "655360,49"},
        {"Ctrl-Alt-Shift-T", Qt::Key_T, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier,
         true, "917504,17", "⌃⌥⇧T", "917504,17"},
        {"F5 alone", Qt::Key_F5, Qt::NoModifier, true, "0,96", "F5", "0,96"},
        {"keypad 5 alone", Qt::Key_5, Qt::KeypadModifier, true, "0,87", "[5]", "0,87"},
        {"Super-Backspace", Qt::Key_Backspace, Qt::MetaModifier, true, "1048576,51", "⌘⌫", "1048576,51"},
        {"Left alone", Qt::Key_Left, Qt::NoModifier, false, "", "", "0,123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field->setSerializedDescription(QString());
        QSignalSpy changed(field, &LWHotkeyField::hotkeyChanged);
        QTest::keyClick(field, c.key, c.modifiers);
        EXPECT_EQ(changed.count(), c.recorded ? 1 : 0);
        EXPECT_EQ(field->serializedDescription(), c.description);
        EXPECT_EQ(field->string(), c.shown);
        EXPECT_TRUE(field->hasFocus());
        // A script's command, "pref" and a link judge by the same rule.
        EXPECT_EQ(keystroke::shell::HotKeyRules::descriptionRefusal(c.pressed).isEmpty(), c.recorded)
            << keystroke::shell::HotKeyRules::descriptionRefusal(c.pressed).toStdString();
    }
    // What only a description can be: no such form, no such key.
    for (const char* refused : {"786432,999", "786432,-1", "786432", "J", "1,2,3", "786432,x"}) {
        EXPECT_FALSE(keystroke::shell::HotKeyRules::descriptionRefusal(refused).isEmpty()) << refused;
    }
    EXPECT_TRUE(keystroke::shell::HotKeyRules::descriptionRefusal("").isEmpty());
}

TEST_F(HotkeyFieldTest, BackspaceClearsAndTabMovesOrIsRecorded) {
    field->setSerializedDescription("262144,0");
    QSignalSpy changed(field, &LWHotkeyField::hotkeyChanged);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->keyCode(), -1);
    EXPECT_EQ(field->serializedDescription(), "");
    EXPECT_EQ(changed.count(), 1);

    // Without clearing, Backspace alone is a special key that needs a
    // modifier under the default zones; the key-marker field takes it.
    field->setBackspaceClears(false);
    EXPECT_FALSE(field->setKeyFromInput({51, 0, 0x7F}));
    field->setZonesRequiringModifiers(0);
    EXPECT_EQ(field->zonesRequiringModifiers(), 128);
    EXPECT_TRUE(field->setKeyFromInput({51, 0, 0x7F}));
    EXPECT_EQ(field->keyCode(), 51);

    // Tab alone moves on, Shift-Tab back, with the default zones.
    field->setZonesRequiringModifiers(LWHotkeyField::kDefaultZoneMask);
    field->setSerializedDescription(QString());
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_EQ(field->keyCode(), -1);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(before->hasFocus());
    // A field that takes special keys alone records Tab instead.
    field->setFocus();
    field->setZonesRequiringModifiers(0);
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->serializedDescription(), "0,48");
}

TEST_F(HotkeyFieldTest, CtrlCombinationsReachTheFieldBeforeTheWindowsShortcuts) {
    QAction selectAll(&window);
    selectAll.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    window.addAction(&selectAll);
    QSignalSpy fired(&selectAll, &QAction::triggered);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(fired.count(), 0);
    EXPECT_EQ(field->serializedDescription(), "262144,0");
    // Elsewhere in the window the shortcut works as usual.
    QPushButton button("Other", &window);
    button.show();
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(fired.count(), 1);
}

TEST_F(HotkeyFieldTest, SerializedFormsAndUnlabelableKeys) {
    field->setSerializedDescription("786721,17");
    EXPECT_EQ(field->keyCode(), 17);
    EXPECT_EQ(field->modifiers(), 786721u);
    EXPECT_EQ(field->string(), "⌃⌥T");
    EXPECT_EQ(field->serializedDescription(), "786721,17");
    for (const char* malformed : {"abc", "1,2,3", "", "262144,x"}) {
        SCOPED_TRACE(malformed);
        field->setSerializedDescription(QString::fromLatin1(malformed));
        EXPECT_EQ(field->keyCode(), -1);
        EXPECT_EQ(field->modifiers(), 0u);
        EXPECT_EQ(field->string(), "");
    }
    // A stored key no layout can label is forgotten when it is shown.
    field->setSerializedDescription("262144,255");
    EXPECT_EQ(field->keyCode(), 255);
    EXPECT_EQ(field->string(), "");
    EXPECT_EQ(field->keyCode(), -1);
    EXPECT_EQ(field->modifiers(), 0u);
    EXPECT_EQ(field->serializedDescription(), "");
}

TEST(HotKeyLabels, MenuKeyEquivalentsFollowTheLayout) {
    using namespace keystroke::shell::HotKeyLabels;
    const auto us = keyboardFor("us");
    const auto de = keyboardFor("de");
    struct Case {
        const char* name;
        const LWKeyboard& keyboard;
        int keyCode;
        QString equivalent;
    };
    const Case cases[] = {
        {"US T", *us, 17, "t"},
        {"German Y key types z", *de, 16, "z"},
        {"German dead circumflex", *de, 50, "^"},
        {"German dead acute", *de, 24, "´"},
        {"Home", *us, 115, QString(QChar(0xF729))},
        {"F1", *us, 122, QString(QChar(0xF704))},
        {"F20", *us, 90, QString(QChar(0xF717))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menuKeyEquivalent(c.keyCode, c.keyboard), c.equivalent);
    }
    EXPECT_EQ(functionKeyForKeyCode(96), 5);
    EXPECT_EQ(functionKeyForKeyCode(0), 0);
    EXPECT_EQ(unicodeCharForFunctionKey(36), 0);
    EXPECT_EQ(keySequence("t", 0x40000 | 0x80000), QKeySequence("Ctrl+Alt+T"));
    EXPECT_EQ(keySequence(QString(QChar(0xF708)), 0), QKeySequence(Qt::Key_F5));
    EXPECT_TRUE(keySequence(QString(), 0x40000).isEmpty());
}
