#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "EditingTestSupport.h"

using namespace editing_test;

TEST(EditorAlerts, EachAlertWithEachAnswer) {
    for (int code : {AlertDefault, AlertAlternate, AlertOther}) {
        EXPECT_EQ(deleteSetConfirmed(code), code == AlertDefault);
        EXPECT_EQ(deleteRulesConfirmed(code), code == AlertDefault);
        EXPECT_EQ(changeMultipleConfirmed(code), code == AlertDefault);
        EXPECT_EQ(makeFormattedChosen(code), code == AlertAlternate);
    }
    for (int code : {AlertFirstButton, AlertSecondButton}) {
        EXPECT_EQ(permissionLearnMoreChosen(code), code == AlertFirstButton);
    }
    EXPECT_EQ(deleteRulesAlert(1, false).message, "Do you really want to delete the selected abbreviation?");
    EXPECT_EQ(deleteRulesAlert(3, false).message, "Do you really want to delete 3 abbreviations?");
    EXPECT_EQ(deleteRulesAlert(3, true).message, "Do you really want to delete 3 regular expressions?");
    EXPECT_EQ(formattedInPlainAlert().buttons, QStringList({"OK", "Make Formatted", ""}));
    const AlertRequest permission = permissionAlert();
    EXPECT_EQ(permission.style, AlertRequest::Style::Modern);
    EXPECT_FALSE(permission.informative.contains("Mac"));
    EXPECT_EQ(onThisComputer("kept on this Mac."), "kept on this computer.");
}

TEST(EditorAlerts, NewVersionAnswersReachTheUpdateChecker) {
    auto alerts = std::make_shared<ScriptedAlerts>();
    ListWindowUpdateAlerts seam(alerts);
    updates::NewVersionAlert alert;
    alert.messageText = "A new version";
    alert.downloadButton = "Download and Install";
    alert.skipButton = "Skip Version 9";
    alert.notNowButton = "Not Now";
    alert.whatsNewButton = "What's New?";
    const QList<std::pair<int, int>> cases = {
        {AlertDefault, updates::AlertDownload},
        {AlertAlternate, updates::AlertSkip},
        {AlertOther, updates::AlertNotNow},
        {AlertAddedFourth, updates::AlertWhatsNew},
    };
    for (const auto& [code, result] : cases) {
        alerts->answers = {code};
        int answered = -99;
        seam.present(alert, [&](int r) { answered = r; });
        EXPECT_EQ(answered, result) << code;
    }
    EXPECT_EQ(alerts->asked.back().buttons,
              QStringList({"Download and Install", "Skip Version 9", "Not Now", "What's New?"}));
}

TEST(EditorAlerts, ThePermissionAlertOpensTheHelpArticleOnly) {
    EditorFixture e;
    e.f.store->addStoredSet("Only", {{"o", "only"}});
    e.start();
    QList<QUrl> opened;
    e.controller->editing().setUrlOpener([&](const QUrl& url) { opened.append(url); });
    for (int code : {AlertSecondButton, AlertFirstButton}) {
        e.alerts->answers = {code};
        e.controller->editing().showPermissionAlert();
    }
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.front().path().endsWith("Why-is-Quillmate-not-working"));
    EXPECT_EQ(opened.front().scheme(), "https");
}

TEST(ModifierStrings, GoIntoTheFocusedFieldOfTheActiveWindow) {
    EditorFixture e;
    e.f.store->addStoredSet("Only", {{"o", "only"}});
    e.start();
    bool active = false;
    e.controller->editing().setWindowActive([&] { return active; });
    QLineEdit* search = e.controller->toolbar()->searchField();
    e.controller->open();
    QApplication::setActiveWindow(e.controller->window());
    search->setFocus();
    ASSERT_EQ(e.controller->window()->focusWidget(), search);
    const QString typed = QString::fromUtf8("⌃⌥K") + QChar(0x20E3);
    EXPECT_FALSE(e.controller->editing().insertModifierString(typed)) << "inactive window";
    active = true;
    EXPECT_TRUE(e.controller->editing().insertModifierString(typed));
    EXPECT_EQ(search->text(), QString::fromUtf8("⌃⌥K"));
    e.controller->expField()->setFocus();
    ASSERT_EQ(e.controller->window()->focusWidget(), e.controller->expField());
    EXPECT_FALSE(e.controller->editing().insertModifierString(typed)) << "the expansion takes none";
}

TEST(EditorAlerts, SecureInputTexts) {
    struct Case {
        SecureInputFacts facts;
        QString title;
        QString body;
        bool offersSwitch;
        bool background;
    };
    const QList<Case> cases = {
        // A holder that has quit since it was found.
        {{3, true, false, false}, "secinput.title", "secinput.body.exited", false, false},
        {{2, true, true, false}, "secinput.title.loginwindow", "secinput.body.loginwindow", false, false},
        {{5, true, true, false}, "secinput.title.systemauth", "secinput.body.systemauth", false, false},
        {{6, false, false, false}, "secinput.title.exited", "secinput.body.exited.unknown", false, false},
        {{1, true, true, false}, "secinput.title", "secinput.body.browser", true, true},
        {{0, true, true, true}, "secinput.title", "secinput.body.generic", true, false},
        {{4, true, true, true}, "secinput.title", "secinput.body.pwmanager", true, false},
    };
    for (const Case& c : cases) {
        const SecureInputTexts texts = secureInputTexts(c.facts);
        EXPECT_EQ(texts.titleKey, c.title) << c.facts.category;
        EXPECT_EQ(texts.bodyKey, c.body) << c.facts.category;
        EXPECT_EQ(texts.offersSwitch, c.offersSwitch) << c.facts.category;
        EXPECT_EQ(texts.backgroundNote, c.background) << c.facts.category;
    }
}

namespace {

// The status menu's explanations: which alert, which texts, which page.
TEST(ExplanationAlertsTest, SecureInputAndIconExplanationsNameTheProgramsAndPages) {
    using namespace editor::editing;
    ExplanationNames names;
    names.frontApplication = "Editor";
    names.secureApplication = "Vault";
    SecureInputFacts facts;
    facts.category = 1;  // a browser
    facts.holderKnown = true;
    facts.holderRunning = true;
    const AlertRequest secure = secureInputAlert(facts, names);
    EXPECT_EQ(secure.message, "Vault holds the keyboard for secure input");
    EXPECT_TRUE(secure.informative.contains("Vault shows a password field"));
    EXPECT_TRUE(secure.informative.contains("not the program in front")) << "the holder is in the background";
    ASSERT_EQ(secure.buttons.size(), 3);
    EXPECT_EQ(secure.buttons[1], "Switch to Vault");

    names.secureApplication.clear();
    facts = {};
    facts.category = 6;
    const AlertRequest gone = secureInputAlert(facts, names);
    EXPECT_EQ(gone.message, "A program that has quit still holds the keyboard for secure input");
    EXPECT_TRUE(gone.buttons[1].isEmpty()) << "nothing to switch to";

    const AlertRequest paused = iconExplanationAlert("QsmallPause.png", names);
    EXPECT_EQ(paused.message, "Expansion is paused");
    const AlertRequest off = iconExplanationAlert("QsmallDis", names);
    EXPECT_EQ(off.message, "Expansion is off in Editor");
    EXPECT_TRUE(off.informative.endsWith("The help centre has more about it."));
    EXPECT_EQ(off.buttons.value(2), "Visit FAQ Page");
}

}  // namespace
