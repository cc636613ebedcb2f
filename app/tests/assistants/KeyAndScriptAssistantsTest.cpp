// The key assistant (reading every form of key marker, recording a key with
// the application's shortcuts held off, writing the shortest marker) and the
// script assistant (languages, templates, brace balance, round trips).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <QTemporaryDir>

#include "AssistantSheetFixture.h"
#include "foundation/LWDefaults.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "assistants/KeyMarkerWriting.h"
#include "assistants/ScriptMarkerEditing.h"
#include "keystroke/LWKeyboard.h"
#include "platform/KeyboardLayoutXkb.h"
#include "windows/assistants/KeyAssistant.h"
#include "windows/assistants/ScriptAssistant.h"

namespace {

using assistants::KeyAssistant;
using assistants::ScriptAssistant;

std::shared_ptr<const LWKeyboard> keyboardForLayoutName(const char* name) {
    QString error;
    auto layout = platform::XkbKeyboardLayout::fromNames(QString::fromLatin1(name), {}, &error);
    EXPECT_TRUE(layout) << error.toStdString();
    return std::make_shared<LWKeyboard>(layout);
}

struct KeyAssistantTest : AssistantSheetFixture {
    // Opens the marker on the us layout (the reading happens on opening, so
    // the layout is set by reopening the marker).
    KeyAssistant* openKey(const QString& marker) {
        KeyAssistant* assistant = open<KeyAssistant>(marker);
        if (assistant != nullptr) {
            assistant->setKeyboard(us);
            assistant->setInitialMarkerString(marker);
        }
        return assistant;
    }
    QString confirmedKey(const QString& marker) {
        KeyAssistant* assistant = openKey(marker);
        if (assistant == nullptr) {
            return "(no assistant)";
        }
        assistant->confirmAssistant();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return results.isEmpty() ? QString("(nothing written)") : results.takeLast();
    }
    std::shared_ptr<const LWKeyboard> us = keyboardForLayoutName("us");
};

TEST_F(KeyAssistantTest, KeyMarkersOpenWithTheirKeyAndComeBack) {
    KeyAssistant* compact = openKey("{key#3*36SC}");
    ASSERT_NE(compact, nullptr);
    EXPECT_EQ(compact->keystrokeField()->keyCode(), 36);
    EXPECT_EQ(compact->keystrokeField()->modifiers(), KeyMarkerWriting::shiftFlag | KeyMarkerWriting::commandFlag);
    EXPECT_EQ(compact->repetitionField()->value(), 3);
    EXPECT_TRUE(compact->okButton()->isEnabled());
    const QString returnLabel = compact->keystrokeField()->keyString();
    EXPECT_FALSE(returnLabel.isEmpty());
    compact->confirmAssistant();
    EXPECT_EQ(results.takeLast(), QString::fromUtf8("{key:3*⇧⌘") + returnLabel + "}");

    for (const char* named : {"{return}", "{tab}", "{enter}", "{esc}", "{left}", "{right}", "{up}", "{down}"}) {
        EXPECT_EQ(confirmedKey(named), named);
    }
    // Descriptive markers come back in their shortest form.
    EXPECT_EQ(confirmedKey("{key:#36}"), "{return}");
    EXPECT_EQ(confirmedKey("{key:cmd-shift-s}"), QString::fromUtf8("{key:⇧⌘s}"));
    EXPECT_EQ(confirmedKey(QString::fromUtf8("{key:⇧⌘s}")), QString::fromUtf8("{key:⇧⌘s}"));
    EXPECT_EQ(confirmedKey("{key:4*period}"), "{key:4*\".\"}");
    EXPECT_EQ(confirmedKey("{key:ctrl-cmd-space}"), QString::fromUtf8("{key:⌃⌘space}"));
}

TEST_F(KeyAssistantTest, WhatIsWrittenReadsBackAsTheSameKey) {
    // Letters, digits, punctuation, special and function keys, the keypad.
    const int codes[] = {0,  1,   12,  18,  24,  27,  33,  39,  41,  42,  43,  44,  47,  49,  50,  51,
                         36, 48,  53,  76,  115, 116, 117, 119, 121, 123, 124, 125, 126, 122, 96,  80,
                         65, 67,  69,  75,  78,  81,  82,  87,  92,  71};
    const std::uint64_t flagSets[] = {KeyMarkerWriting::shiftFlag,
                                      KeyMarkerWriting::controlFlag | KeyMarkerWriting::optionFlag,
                                      KeyMarkerWriting::commandFlag};
    for (const auto& layoutName : {"us", "de"}) {
        KeyAssistant* assistant = openKey("{key}");
        ASSERT_NE(assistant, nullptr);
        assistant->setKeyboard(keyboardForLayoutName(layoutName));
        for (const int code : codes) {
            for (const std::uint64_t flags : flagSets) {
                assistant->keystrokeField()->setKeyCode(code);
                assistant->keystrokeField()->setModifiers(flags);
                const std::optional<QString> marker = assistant->resultingMarker();
                ASSERT_TRUE(marker) << code;
                const KeyMarkerWriting::MarkerKey read = assistant->keyOfMarker(*marker);
                EXPECT_EQ(read.keyCode, code) << layoutName << " " << marker->toStdString();
                EXPECT_EQ(read.modifiers, flags) << layoutName << " " << marker->toStdString();
                EXPECT_FALSE(read.error) << layoutName << " " << marker->toStdString();
            }
        }
        assistant->cancelAssistant();
    }
}

TEST_F(KeyAssistantTest, MarkersThatDoNotParseOpenWithoutAKey) {
    KeyAssistant* assistant = openKey("{key:4*xyz}");
    ASSERT_NE(assistant, nullptr);
    EXPECT_EQ(assistant->keystrokeField()->keyCode(), -1);
    EXPECT_EQ(assistant->repetitionField()->value(), 4) << "the repeat count it read";
    EXPECT_FALSE(assistant->okButton()->isEnabled());
    EXPECT_FALSE(assistant->errorLabel()->isHidden());
    EXPECT_TRUE(assistant->errorLabel()->text().contains("(cannot find key name)"));
    assistant->confirmAssistant();
    EXPECT_TRUE(results.isEmpty());

    KeyAssistant* seed = openKey("{key}");
    ASSERT_NE(seed, nullptr);
    EXPECT_FALSE(seed->okButton()->isEnabled()) << "a new marker has no key to write yet";
    EXPECT_TRUE(seed->errorLabel()->isHidden());
}

TEST_F(KeyAssistantTest, ControlQIsRecordedAndNothingQuits) {
    // An application-wide Quit on a window that the sheet does not block.
    int quits = 0;
    QWidget other;
    auto* quit = new QAction("Quit", &other);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    other.addAction(quit);
    other.show();
    QObject::connect(quit, &QAction::triggered, [&quits] { ++quits; });

    KeyAssistant* assistant = openKey("{key}");
    ASSERT_NE(assistant, nullptr);
    QApplication::setActiveWindow(assistant);
    ASSERT_TRUE(QTest::qWaitForWindowActive(assistant));
    assistant->keystrokeField()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), assistant->keystrokeField());
    QTest::keyClick(assistant->keystrokeField(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(assistant->keystrokeField()->keyCode(), 12);
    EXPECT_EQ(assistant->keystrokeField()->modifiers(), KeyMarkerWriting::controlFlag);
    EXPECT_TRUE(assistant->okButton()->isEnabled());
    // Return is a key to record while the field has the focus, not OK.
    QTest::keyClick(assistant->keystrokeField(), Qt::Key_Return);
    EXPECT_TRUE(assistant->isVisible());
    EXPECT_EQ(assistant->keystrokeField()->keyCode(), 36);
    QTest::keyClick(assistant->keystrokeField(), Qt::Key_Q, Qt::ControlModifier);

    // Elsewhere in the sheet the shortcut acts again (the test's own check).
    assistant->repetitionField()->setFocus();
    QTest::keyClick(assistant->repetitionField(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(assistant->keystrokeField()->keyCode(), 12);
    // And Return confirms.
    QTest::keyClick(assistant->repetitionField(), Qt::Key_Return);
    EXPECT_EQ(results, QStringList{QString::fromUtf8("{key:⌃q}")});
}

// The application's hot keys are grabbed on the desktop, before any window
// sees the key: while the field records they are let go, so that pressing
// one records it instead of running it.
TEST_F(KeyAssistantTest, TheApplicationsHotKeysLetGoWhileTheFieldRecords) {
    platform::sim::HotKeyServiceSim service;
    LWHotKey::setService(&service);
    QTemporaryDir folder;
    LWDefaults defaults{LWDefaults::Options{folder.path(), [] { return QVariantMap{}; }, {}}};
    defaults.setStringForKey(QStringLiteral("262144,12"), QStringLiteral("showWindowHotkey"));
    {
        keystroke::shell::GlobalHotKeys hotKeys(defaults);
        hotKeys.setupMenuHotkeys();
        ASSERT_EQ(service.registrationCount(), 1u);

        KeyAssistant* assistant = openKey("{key}");
        ASSERT_NE(assistant, nullptr);
        QApplication::setActiveWindow(assistant);
        ASSERT_TRUE(QTest::qWaitForWindowActive(assistant));
        assistant->keystrokeField()->setFocus();
        EXPECT_TRUE(hotKeys.isSuspended());
        EXPECT_EQ(service.registrationCount(), 0u);
        EXPECT_FALSE(service.press(12, 0x40000));

        assistant->repetitionField()->setFocus();
        EXPECT_FALSE(hotKeys.isSuspended());
        EXPECT_EQ(service.registrationCount(), 1u);

        // Closed while the field records: the hot keys come back.
        assistant->keystrokeField()->setFocus();
        EXPECT_TRUE(hotKeys.isSuspended());
        assistant->confirmAssistant();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(hotKeys.isSuspended());
        EXPECT_EQ(service.registrationCount(), 1u);
    }
    LWHotKey::setService(nullptr);
}

using ScriptAssistantTest = AssistantSheetFixture;

int languageIndex(const char* name) {
    return static_cast<int>(ScriptMarkerEditing::scriptLanguages().indexOf(QString::fromLatin1(name)));
}

TEST_F(ScriptAssistantTest, ScriptMarkersComeBackUnchanged) {
    const QString markers[] = {
        "{/Shell\necho hello\n}", "{/Python3\nprint(1)\n}",     "{/Python2\nprint 1\n}",
        "{/Ruby\nputs 1\n}",      "{/AppleScript\nreturn 1\n}", "{/JavaScript\n1+1\n}",
        "{/Swift\nprint(1)\n}",   "{/Perl\nprint 1;\n}",        "{/PHP\necho 1;\n}",
        "{/Shell\necho {clip}\n}",
    };
    for (const QString& marker : markers) {
        EXPECT_EQ(confirmedUnchanged<ScriptAssistant>(marker), marker) << marker.toStdString();
    }
    EXPECT_EQ(confirmedUnchanged<ScriptAssistant>("{/ruby\nputs 1\n}"), "{/Ruby\nputs 1\n}");
}

TEST_F(ScriptAssistantTest, PythonVersionsShowAsAFirstLine) {
    ScriptAssistant* assistant = open<ScriptAssistant>("{/Python3\nprint(1)\n}");
    ASSERT_NE(assistant, nullptr);
    EXPECT_EQ(assistant->languageNr(), languageIndex("Python"));
    EXPECT_EQ(assistant->scriptSourceField()->toPlainText(), "#Python3\nprint(1)");
    assistant->scriptSourceField()->setPlainText("#Python2\nprint 1\n\n");
    assistant->confirmAssistant();
    EXPECT_EQ(results, QStringList{"{/Python2\nprint 1\n}"});
}

TEST_F(ScriptAssistantTest, TheSeedOpensWithShellAndTemplatesFollowUntouchedText) {
    ScriptAssistant* assistant = open<ScriptAssistant>("{/script}");
    ASSERT_NE(assistant, nullptr);
    EXPECT_EQ(assistant->languageNr(), languageIndex("Shell"));
    EXPECT_EQ(assistant->scriptLanguagePopUp()->currentData().toInt(), languageIndex("Shell"));
    EXPECT_EQ(assistant->scriptSourceField()->toPlainText(), ScriptMarkerEditing::scriptTemplateForLanguage("Shell"));
    EXPECT_TRUE(assistant->runNote()->isHidden());
    EXPECT_TRUE(assistant->okButton()->isEnabled());

    assistant->scriptLanguagePopUp()->setCurrentIndex(languageIndex("Python"));
    EXPECT_EQ(assistant->scriptSourceField()->toPlainText(),
              ScriptMarkerEditing::scriptTemplateForLanguage("Python"));
    assistant->scriptLanguagePopUp()->setCurrentIndex(languageIndex("AppleScript"));
    EXPECT_EQ(assistant->scriptSourceField()->toPlainText(),
              ScriptMarkerEditing::scriptTemplateForLanguage("AppleScript"));
    EXPECT_FALSE(assistant->runNote()->isHidden()) << "AppleScript does not run here";

    assistant->scriptSourceField()->setPlainText("say hello");
    assistant->scriptLanguagePopUp()->setCurrentIndex(languageIndex("Ruby"));
    EXPECT_EQ(assistant->scriptSourceField()->toPlainText(), "say hello") << "typed text stays";
    assistant->confirmAssistant();
    EXPECT_EQ(results, QStringList{"{/Ruby\nsay hello\n}"});
}

TEST_F(ScriptAssistantTest, UnbalancedBracesHoldOKBack) {
    ScriptAssistant* assistant = open<ScriptAssistant>("{/Shell\necho 1\n}");
    ASSERT_NE(assistant, nullptr);
    EXPECT_TRUE(assistant->bottomAlertIcon()->isHidden());
    EXPECT_TRUE(assistant->alertText()->isHidden());
    QTest::keyClicks(assistant->scriptSourceField(), "{clip");
    EXPECT_FALSE(assistant->okButton()->isEnabled());
    EXPECT_FALSE(assistant->bottomAlertIcon()->isHidden());
    EXPECT_FALSE(assistant->alertText()->isHidden());
    QTest::keyClicks(assistant->scriptSourceField(), "}");
    EXPECT_TRUE(assistant->okButton()->isEnabled());
    EXPECT_TRUE(assistant->alertText()->isHidden());
}

}  // namespace
