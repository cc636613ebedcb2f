#include <gtest/gtest.h>

#include "foundation/LWDefaults.h"
#include "model/RuleModelTestSupport.h"
#include "platform/sim/ClipboardSim.h"
#include "platform/sim/FocusControlSim.h"
#include "windows/editor/PreSuffixTextView.h"
#include "windows/editor/SpellingService.h"
#include "windows/quicksearch/QuickDefineController.h"

#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest/QTest>

namespace {

using namespace quickdefine;

// Calls that wait for the test to run them.
class QuickDefineManualTimers final : public QuickDefineTimers {
  public:
    explicit QuickDefineManualTimers(std::shared_ptr<std::vector<std::function<void()>>> calls)
        : calls_(std::move(calls)) {}
    void after(std::chrono::milliseconds, std::function<void()> call) override {
        calls_->push_back(std::move(call));
    }

  private:
    std::shared_ptr<std::vector<std::function<void()>>> calls_;
};

platform::ClipboardContents quickDefineText(const QString& text) {
    return {{QStringLiteral("text/plain"), text.toUtf8()}};
}

struct QuickDefineWindowFixture : ::testing::Test {
    app_test::RecordingRuleServices services;
    QTemporaryDir folder;
    std::unique_ptr<LWDefaults> defaults;
    platform::sim::ClipboardSim clipboard;
    std::unique_ptr<editor::SpellingService> spelling;
    std::shared_ptr<std::vector<std::function<void()>>> timerCalls =
        std::make_shared<std::vector<std::function<void()>>>();
    QList<AbbreviationSetPtr> sets;
    QList<QString> added;  // "set:abbreviation:editor"
    int flushes = 0;
    std::unique_ptr<QuickDefineController> controller;

    void SetUp() override {
        LWDefaults::Options options;
        options.directory = folder.filePath("settings");
        options.bundleReader = [] { return QVariantMap{}; };
        defaults = std::make_unique<LWDefaults>(options);
        // A tiny dictionary of the test's own.
        writeFile("tiny.aff", "SET UTF-8\nTRY esiarntolcdugmphbyfvkwz\n");
        writeFile("tiny.dic", "4\nreceive\nbelieve\nweird\nrecipe\n");
        spelling = editor::SpellingService::withDictionary(folder.path(), "tiny");
        ASSERT_TRUE(spelling->isAvailable());

        AbbreviationSetPtr work = app_test::makeSet("Work");
        work->setContainsCorrections(false);
        app_test::addRule(*work, "sig", "Best regards");
        AbbreviationSetPtr fixes = app_test::makeSet("Fixes", ";");
        fixes->setContainsCorrections(true);
        sets = {work, fixes};
        controller = make();
    }
    void TearDown() override { controller.reset(); }

    void writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    std::unique_ptr<QuickDefineController> make(bool withDictionary = true,
                                                std::shared_ptr<platform::FocusControl> focus = nullptr) {
        QuickDefineServices s;
        s.focus = std::move(focus);
        s.sets = [this] {
            QList<AbbreviationSet*> list;
            for (const auto& set : sets)
                list << set.get();
            return list;
        };
        s.defaults = defaults.get();
        s.clipboard = &clipboard;
        s.makeTimers = [this] { return std::make_unique<QuickDefineManualTimers>(timerCalls); };
        const editor::SpellingService* checker = withDictionary ? spelling.get() : nullptr;
        s.spelling = [checker](const QString&) { return checker; };
        s.languages = [] { return QStringList{"en"}; };
        s.ruleAdded = [this](AbbreviationSet& set, const AbbreviationPtr& rule, bool editor) {
            added << QStringLiteral("%1:%2:%3").arg(set.visibleName(), rule->abbreviation(),
                                                     editor ? "editor" : "-");
        };
        s.flushAbbreviations = [this] { ++flushes; };
        return std::make_unique<QuickDefineController>(std::move(s));
    }
    void runTimers() {
        auto calls = std::move(*timerCalls);
        timerCalls->clear();
        for (auto& call : calls)
            call();
    }
    void activate() {
        controller->window()->activateWindow();
        QApplication::setActiveWindow(controller->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
    }
    AbbreviationSet& set(int i) { return *sets[i]; }
};

TEST_F(QuickDefineWindowFixture, AMisspeltWordProposesACorrectionWithTheFirstGuess) {
    controller->defineFromContents(quickDefineText(" recieve "));
    ASSERT_TRUE(controller->hasOpenWindow());
    EXPECT_TRUE(QuickDefineController::isActive());
    EXPECT_EQ(controller->currentPage(), Correction);
    EXPECT_EQ(controller->typeSegments()->checkedId(), Correction);
    EXPECT_TRUE(controller->typeSegments()->button(Boilerplate)->isEnabled());
    EXPECT_FALSE(controller->typeSegments()->button(Picture)->isEnabled());
    // The corrections set, with its prefix in front of the misspelling.
    EXPECT_EQ(controller->selectedSet(), &set(1));
    EXPECT_EQ(controller->correctionOriginalField()->text(), ";recieve");
    EXPECT_EQ(controller->correctionCorrectionField()->text(), "receive");
    EXPECT_TRUE(controller->correctionSuggestionPopUp()->isEnabled());
    EXPECT_EQ(controller->correctionSuggestionPopUp()->itemText(1), "receive");
    EXPECT_TRUE(controller->correctionSuggestionPopUp()->itemText(0).endsWith("Suggestion") ||
                controller->correctionSuggestionPopUp()->itemText(0).endsWith("Suggestions"));
    EXPECT_EQ(QApplication::focusWidget() == nullptr ||
                  QApplication::focusWidget() == controller->correctionCorrectionField(),
              true);
    EXPECT_EQ(controller->correctionCorrectionField()->cursorPosition(), 7);

    // The user adds it: the set has the correction and the clipboard the right word.
    controller->addItem();
    EXPECT_FALSE(controller->hasOpenWindow());
    EXPECT_FALSE(QuickDefineController::isActive());
    ASSERT_EQ(set(1).count(), 1);
    EXPECT_EQ(set(1).list().front()->abbreviation(), ";recieve");
    EXPECT_EQ(set(1).list().front()->expansionString(), "receive");
    EXPECT_EQ(added, QList<QString>{"Fixes:;recieve:-"});
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(clipboard.read("text/plain"), "receive");
    EXPECT_TRUE(clipboard.isOwner());
}

TEST_F(QuickDefineWindowFixture, WithoutADictionaryThereAreNoSuggestions) {
    controller = make(false);
    controller->defineFromContents(quickDefineText("recieve"));
    EXPECT_EQ(controller->correctionSuggestionPopUp()->itemText(0), "No Suggestions");
    EXPECT_EQ(controller->correctionSuggestionPopUp()->count(), 1);
    EXPECT_FALSE(controller->correctionSuggestionPopUp()->isEnabled());
    EXPECT_EQ(controller->correctionCorrectionField()->text(), "recieve");
}

TEST_F(QuickDefineWindowFixture, TheKindTableChoosesThePageAndTheSetPerKind) {
    struct Case {
        QString text;
        int page;
        bool correctionEnabled;
    };
    const std::vector<Case> cases = {
        {"recieve", Correction, true},
        {"see you", Boilerplate, true},
        {"wrod,", Boilerplate, true},
        {"abc1", Boilerplate, true},
        {"see you soon", Boilerplate, false},
        {QString(50, QLatin1Char('a')), Boilerplate, false},
    };
    for (const Case& c : cases) {
        controller->defineFromContents(quickDefineText(c.text));
        EXPECT_EQ(controller->currentPage(), c.page) << c.text.toStdString();
        EXPECT_EQ(controller->typeSegments()->button(Correction)->isEnabled(), c.correctionEnabled)
            << c.text.toStdString();
        EXPECT_EQ(controller->selectedSet(), c.page == Correction ? &set(1) : &set(0)) << c.text.toStdString();
        if (c.page == Boilerplate) {
            EXPECT_EQ(controller->boilerplateText()->toPlainText(), c.text);
        }
        controller->cancel();
    }
    EXPECT_TRUE(added.isEmpty());

    // Switching the kind of a two-word text to correction proposes the
    // corrections set; a set chosen for boilerplate is remembered for it.
    controller->defineFromContents(quickDefineText("see you"));
    controller->typeChanged(Correction);
    EXPECT_EQ(controller->currentPage(), Correction);
    EXPECT_EQ(controller->selectedSet(), &set(1));
    controller->typeChanged(Boilerplate);
    controller->selectSet(1);
    EXPECT_EQ(controller->selectedSet(), &set(1));
    controller->cancel();
    controller->defineFromContents(quickDefineText("other text here"));
    EXPECT_EQ(controller->selectedSet(), &set(1));
    controller->cancel();
    controller->defineFromContents(quickDefineText("recieve"));
    EXPECT_EQ(controller->selectedSet(), &set(1));
}

TEST_F(QuickDefineWindowFixture, ChoosingAnotherSetSwapsThePrefixOfTheTypedAbbreviation) {
    controller->defineFromContents(quickDefineText("see you"));
    ASSERT_EQ(controller->selectedSet(), &set(0));
    controller->boilerplateAbbreviationField()->setText("cu");
    controller->selectSet(1);
    EXPECT_EQ(controller->boilerplateAbbreviationField()->text(), ";cu");
    EXPECT_EQ(controller->boilerplateAbbreviationField()->prefix(), ";");
    controller->selectSet(0);
    EXPECT_EQ(controller->boilerplateAbbreviationField()->text(), "cu");
    EXPECT_EQ(controller->boilerplateAbbreviationField()->prefix(), "");
}

// The set list loaded anew frees the sets the window offered: it offers the
// new ones, keeps the chosen set and the typed abbreviation with its prefix
// once, and reads nothing of the old sets (the sanitizer would report it).
TEST_F(QuickDefineWindowFixture, AReloadedSetListReplacesTheOfferedSets) {
    sets[1]->setUuid(QStringLiteral("fixes"));
    controller->defineFromContents(quickDefineText("see you"));
    controller->selectSet(1);
    controller->boilerplateAbbreviationField()->setText(";cu");
    const auto reloaded = [this] {
        QList<AbbreviationSetPtr> fresh;
        for (const AbbreviationSetPtr& old : std::as_const(sets)) {
            AbbreviationSetPtr set = app_test::makeSet(old->visibleName() + " again", old->prefixString());
            set->setUuid(old->uuid().isEmpty() ? old->visibleName() : old->uuid());
            fresh << set;
        }
        sets = fresh;  // the old objects are gone
        controller->setListReloaded();
    };
    reloaded();
    EXPECT_EQ(controller->selectedSet(), sets[1].get());
    EXPECT_EQ(controller->setPopUp()->currentText(), "Fixes again");
    EXPECT_EQ(controller->setPopUp()->count(), 2);
    EXPECT_EQ(controller->boilerplateAbbreviationField()->text(), ";cu");
    EXPECT_EQ(controller->boilerplateAbbreviationField()->prefix(), ";");
    ASSERT_TRUE(controller->quickAbbreviation());
    EXPECT_EQ(controller->quickAbbreviation()->abbreviation(), ";cu");

    // The chosen set is gone: the default one takes its place.
    sets.removeAt(1);
    reloaded();
    EXPECT_EQ(controller->selectedSet(), sets[0].get());
    EXPECT_EQ(controller->boilerplateAbbreviationField()->text(), "cu");

    // A closed window lets go of the sets alike.
    controller->cancel();
    reloaded();
    EXPECT_EQ(controller->selectedSet(), nullptr);
}

TEST_F(QuickDefineWindowFixture, CtrlTurnsAddIntoReplaceOfTheSameAbbreviation) {
    controller->defineFromContents(quickDefineText("Kind regards, Ann"));
    ASSERT_EQ(controller->currentPage(), Boilerplate);
    controller->boilerplateAbbreviationField()->setText("sig");
    EXPECT_EQ(controller->addButton()->text(), "Add");
    // The same text: of the two, whichever cannot fire, the line names the
    // rule there is (never an empty name).
    EXPECT_TRUE(
        controller->messageField()->text().startsWith("Abbreviation conflicts with \"sig ("))
        << controller->messageField()->text().toStdString();
    controller->setCommandKeyPressed(true);
    EXPECT_EQ(controller->addButton()->text(), "Replace");
    controller->boilerplateAbbreviationField()->setText("sig2");
    EXPECT_EQ(controller->addButton()->text(), "Add");
    controller->boilerplateAbbreviationField()->setText("sig");
    EXPECT_EQ(controller->addButton()->text(), "Replace");
    controller->addItem();
    ASSERT_EQ(set(0).count(), 1);
    EXPECT_EQ(set(0).list().front()->expansionString(), "Kind regards, Ann");
    EXPECT_EQ(added, QList<QString>{"Work:sig:-"});

    // Without Ctrl the same abbreviation is a second rule.
    controller->defineFromContents(quickDefineText("Thanks a lot"));
    controller->boilerplateAbbreviationField()->setText("sig");
    controller->editInQuillmate();
    EXPECT_EQ(set(0).count(), 2);
    EXPECT_EQ(added.back(), "Work:sig:editor");
}

TEST_F(QuickDefineWindowFixture, FormattedTextKeepsItsFormattingOnlyWhenAsked) {
    platform::ClipboardContents contents = quickDefineText("Bold text");
    contents[QStringLiteral("text/html")] = "<b>Bold</b> text";
    controller->defineFromContents(contents);
    ASSERT_EQ(controller->currentPage(), Boilerplate);
    EXPECT_TRUE(controller->formattedCheckbox()->isVisibleTo(controller->window()));
    EXPECT_FALSE(controller->formattedCheckbox()->isChecked());
    EXPECT_FALSE(controller->boilerplateText()->acceptRichText());
    EXPECT_EQ(controller->boilerplateText()->toPlainText(), "Bold text");
    ASSERT_TRUE(controller->richTextData());
    controller->boilerplateAbbreviationField()->setText("bt");
    EXPECT_EQ(controller->quickAbbreviation()->expansionType(), int(Abbreviation::PlainType));

    // Ticking the box brings the formatting back; the rule is formatted.
    controller->formattedCheckbox()->click();
    EXPECT_TRUE(defaults->boolForKey("defineFormattedText"));
    EXPECT_TRUE(controller->boilerplateText()->acceptRichText());
    QTextCursor cursor(controller->boilerplateText()->document());
    cursor.setPosition(1);
    EXPECT_TRUE(cursor.charFormat().font().bold());
    const AbbreviationPtr rule = controller->quickAbbreviation();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->expansionType(), int(Abbreviation::FormattedType));
    ASSERT_TRUE(rule->formattedExpansion());
    EXPECT_TRUE(rule->formattedExpansion()->formatAt(0).font().bold());
    EXPECT_FALSE(rule->formattedExpansion()->formatAt(6).font().bold());

    // Unticked and edited: the kept formatting no longer fits and goes.
    controller->formattedCheckbox()->click();
    EXPECT_FALSE(controller->boilerplateText()->acceptRichText());
    controller->boilerplateText()->moveCursor(QTextCursor::End);
    controller->boilerplateText()->insertPlainText("!");
    EXPECT_FALSE(controller->formattedCheckbox()->isEnabled());
    EXPECT_FALSE(controller->richTextData());
    controller->cancel();

    // With the setting on, the next formatted copy opens formatted.
    EXPECT_FALSE(defaults->boolForKey("defineFormattedText"));
    defaults->setBoolForKey(true, "defineFormattedText");
    controller->defineFromContents(contents);
    EXPECT_TRUE(controller->formattedCheckbox()->isChecked());
    EXPECT_TRUE(controller->boilerplateText()->acceptRichText());
    controller->cancel();

    // Plain text hides the box.
    controller->defineFromContents(quickDefineText("plain words"));
    EXPECT_FALSE(controller->formattedCheckbox()->isVisibleTo(controller->window()));
    EXPECT_FALSE(controller->richTextData());
}

TEST_F(QuickDefineWindowFixture, RtfFromTheClipboardIsReadAndGuessesFollowTheLanguage) {
    defaults->setBoolForKey(true, "defineFormattedText");
    platform::ClipboardContents rtf;
    rtf[QStringLiteral("text/rtf")] = "{\\rtf1\\ansi {\\b Bold} plain and more}";
    controller->defineFromContents(rtf);
    ASSERT_EQ(controller->currentPage(), Boilerplate);
    EXPECT_EQ(controller->boilerplateText()->toPlainText(), "Bold plain and more");
    QTextCursor cursor(controller->boilerplateText()->document());
    cursor.setPosition(1);
    EXPECT_TRUE(cursor.charFormat().font().bold());
    controller->boilerplateAbbreviationField()->setText("bp");
    const AbbreviationPtr rule = controller->quickAbbreviation();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->expansionType(), int(Abbreviation::FormattedType));
    controller->cancel();

    // Two languages, only one with a dictionary: the choice is remembered
    // and the guesses follow it; a chosen guess becomes the correction.
    QuickDefineServices s;
    s.sets = [this] { return QList<AbbreviationSet*>{sets[1].get()}; };
    s.defaults = defaults.get();
    s.clipboard = &clipboard;
    s.makeTimers = [this] { return std::make_unique<QuickDefineManualTimers>(timerCalls); };
    const editor::SpellingService* checker = spelling.get();
    s.spelling = [checker](const QString& language) { return language == "en" ? checker : nullptr; };
    s.languages = [] { return QStringList{"de", "en"}; };
    controller = std::make_unique<QuickDefineController>(std::move(s));
    controller->defineFromContents(quickDefineText("recieve"));
    EXPECT_EQ(controller->correctionLanguagePopUp()->currentData().toString(), "de");
    EXPECT_EQ(controller->correctionSuggestionPopUp()->itemText(0), "No Suggestions");
    controller->languagePopUpChanged(1);
    EXPECT_EQ(defaults->stringForKey("suggestionLanguage"), "en");
    ASSERT_GE(controller->correctionSuggestionPopUp()->count(), 2);
    EXPECT_EQ(controller->correctionCorrectionField()->text(), "receive");
    controller->correctionCorrectionField()->setText("something else");
    controller->suggestionSelected(1);
    EXPECT_EQ(controller->correctionCorrectionField()->text(), "receive");
    EXPECT_EQ(controller->correctionSuggestionPopUp()->currentIndex(), 0);
    controller->cancel();
    controller->defineFromContents(quickDefineText("recieve"));
    EXPECT_EQ(controller->correctionLanguagePopUp()->currentData().toString(), "en");
}

TEST_F(QuickDefineWindowFixture, AnImageProposesAPictureAndNothingShowsTheEmptyPage) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    controller->defineFromContents({{QStringLiteral("image/png"), png}});
    EXPECT_EQ(controller->currentPage(), Picture);
    EXPECT_FALSE(controller->typeSegments()->button(Boilerplate)->isEnabled());
    controller->pictureAbbreviationField()->setText("logo");
    const AbbreviationPtr rule = controller->quickAbbreviation();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->expansionType(), int(Abbreviation::PictureType));
    controller->cancel();

    controller->defineFromContents({});
    EXPECT_EQ(controller->currentPage(), EmptyPage);
    EXPECT_EQ(controller->typeSegments()->checkedId(), -1);
    EXPECT_FALSE(controller->addButton()->isEnabled());
    EXPECT_FALSE(controller->addEditButton()->isEnabled());
    EXPECT_FALSE(controller->setPopUp()->isEnabled());
    EXPECT_EQ(controller->selectedSet(), nullptr);
    EXPECT_EQ(controller->quickAbbreviation(), nullptr);
    controller->addItem();
    EXPECT_TRUE(controller->hasOpenWindow());
    EXPECT_TRUE(added.isEmpty());
}

TEST_F(QuickDefineWindowFixture, WithoutASetNoRuleIsFormedAndNothingIsLost) {
    sets.clear();
    controller->defineFromContents(quickDefineText("see you"));
    EXPECT_EQ(controller->selectedSet(), nullptr);
    EXPECT_FALSE(controller->addButton()->isEnabled());
    controller->boilerplateAbbreviationField()->setText("cu");
    controller->addItem();
    EXPECT_TRUE(controller->hasOpenWindow());
    EXPECT_EQ(controller->boilerplateAbbreviationField()->text(), "cu");
    EXPECT_EQ(flushes, 0);
}

TEST(QuickDefineAddKeys, ReturnAndEnterAddOnlyInTheActiveWindowWithoutAPopUp) {
    struct Case {
        bool active;
        bool popup;
        int page;
        bool returnAdds;
        bool enterAdds;
    };
    const std::vector<Case> cases = {
        {true, false, Boilerplate, false, true},  // Return types a line break
        {true, false, Correction, true, true},
        {true, false, Picture, true, true},
        {true, false, EmptyPage, false, false},
        {false, false, Correction, false, false},
        {true, true, Correction, false, false},
    };
    for (const Case& c : cases) {
        const AddKeys keys = addKeysFor(c.active, c.popup, c.page);
        EXPECT_EQ(keys.returnAdds, c.returnAdds) << c.page;
        EXPECT_EQ(keys.enterAdds, c.enterAdds) << c.page;
    }
}

TEST_F(QuickDefineWindowFixture, EnterAddsAfterTheButtonShowedPressedAndReturnBreaksALine) {
    controller->defineFromContents(quickDefineText("see you"));
    activate();
    controller->boilerplateAbbreviationField()->setText("cu");
    controller->boilerplateText()->setFocus();
    controller->boilerplateText()->moveCursor(QTextCursor::End);
    QTest::keyClick(controller->boilerplateText(), Qt::Key_Return);
    EXPECT_EQ(controller->boilerplateText()->toPlainText(), "see you\n");
    EXPECT_TRUE(timerCalls->empty());

    QTest::keyClick(controller->boilerplateText(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(controller->addButton()->isDown());
    EXPECT_TRUE(controller->hasOpenWindow()) << "the button shows pressed first";
    runTimers();
    EXPECT_FALSE(controller->hasOpenWindow());
    ASSERT_EQ(set(0).count(), 2);
    EXPECT_EQ(set(0).list().back()->expansionString(), "see you\n");

    // In a correction Return adds; Ctrl held while it does replaces.
    controller->defineFromContents(quickDefineText("recieve"));
    activate();
    controller->selectSet(0);
    controller->correctionOriginalField()->setText("sig");
    QTest::keyPress(controller->correctionCorrectionField(), Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(controller->commandKeyPressed());
    EXPECT_EQ(controller->addButton()->text(), "Replace");
    QTest::keyClick(controller->correctionCorrectionField(), Qt::Key_Return, Qt::ControlModifier);
    runTimers();
    EXPECT_FALSE(controller->hasOpenWindow());
    EXPECT_EQ(set(0).count(), 2);
    EXPECT_EQ(set(0).list().front()->expansionString(), "receive");

    // A pop-up of ours is open: neither key adds.
    controller->defineFromContents(quickDefineText("recieve"));
    activate();
    QMenu menu;
    menu.addAction("item");
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_FALSE(controller->handleAddKey(Qt::Key_Enter));
    EXPECT_FALSE(controller->handleAddKey(Qt::Key_Return));
    menu.close();
    EXPECT_TRUE(controller->handleAddKey(Qt::Key_Enter));
    runTimers();
    EXPECT_FALSE(controller->hasOpenWindow());

    // A push that arrives after the window closed does nothing.
    controller->pushAddButton();
    EXPECT_TRUE(timerCalls->empty());
}

TEST_F(QuickDefineWindowFixture, DefineFromSelectionOpensWithTheCopyAndKeepsTheClipboard) {
    clipboard.copyAsOtherApplication(quickDefineText("mine"), "editor");
    QuickDefineServices s;
    s.sets = [this] { return QList<AbbreviationSet*>{sets[0].get()}; };
    s.defaults = defaults.get();
    s.clipboard = &clipboard;
    s.makeTimers = [this] { return std::make_unique<QuickDefineManualTimers>(timerCalls); };
    s.selection.postCopy = [this] {
        clipboard.copyAsOtherApplication(quickDefineText("see you soon"), "browser");
        return true;
    };
    controller = std::make_unique<QuickDefineController>(std::move(s));
    controller->quickDefineFromSelection();
    EXPECT_FALSE(controller->hasOpenWindow());
    for (int i = 0; i < 5 && !controller->hasOpenWindow(); ++i)
        runTimers();
    ASSERT_TRUE(controller->hasOpenWindow());
    EXPECT_EQ(controller->boilerplateText()->toPlainText(), "see you soon");
    EXPECT_EQ(clipboard.read("text/plain"), "mine");

    // A second call while open keeps the window's contents and set.
    controller->boilerplateAbbreviationField()->setText("sys");
    controller->quickDefineFromClipboard();
    EXPECT_EQ(controller->boilerplateText()->toPlainText(), "see you soon");
    EXPECT_EQ(controller->boilerplateAbbreviationField()->text(), "sys");
    EXPECT_EQ(controller->selectedSet(), &set(0));
    controller->cancel();

    // From the clipboard: what it holds now.
    controller->quickDefineFromClipboard();
    ASSERT_TRUE(controller->hasOpenWindow());
    EXPECT_EQ(controller->boilerplateText()->toPlainText(), "mine");
}

// The window took the keyboard while a menu of ours was open (the set
// editor's Action menu, say): the toolkit takes no note of activations while
// a pop-up is open and still names the window the user was in as the active
// one after the menu closed. The keys reach our window all the same, so
// Return and Enter must add, and the toolkit must learn which window is
// active. Once stuck like this, only a move of the keyboard to some other
// window and back would have mended it.
TEST_F(QuickDefineWindowFixture, AddsWhenItTookTheKeyboardWhileAMenuOfOursWasOpen) {
    QWidget elsewhere;  // the set editor, say
    elsewhere.resize(80, 40);
    elsewhere.show();
    const auto makeActive = [](QWidget& window) {
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    };
    ASSERT_TRUE(makeActive(elsewhere));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QMenu menu(&elsewhere);
        menu.addAction("item");
        menu.popup(elsewhere.mapToGlobal(QPoint(0, 0)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        controller->defineFromContents(quickDefineText("recieve"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QGuiApplication::focusWindow() == controller->window()->windowHandle(); }, 2000));
        menu.close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == controller->window(); }, 500))
            << "the toolkit learns that the window is active";
        controller->correctionOriginalField()->setText(QStringLiteral("r%1").arg(round));
        const int before = int(set(1).count());
        QTest::keyClick(controller->correctionCorrectionField(), round % 2 == 0 ? Qt::Key_Return : Qt::Key_Enter,
                        round % 2 == 0 ? Qt::NoModifier : Qt::KeypadModifier);
        runTimers();
        EXPECT_FALSE(controller->hasOpenWindow());
        EXPECT_EQ(int(set(1).count()), before + 1);
        ASSERT_TRUE(makeActive(elsewhere));
    }
}

// A long-lived instance: many openings by every road and closings by every
// key, with the user's work elsewhere in between (now and then with a menu
// of ours up when the command comes) and a long idle (every pending delay run
// out). Each opening must still come, take the keyboard with the server's
// time of the request, and Return or Enter still add.
TEST_F(QuickDefineWindowFixture, KeepsAnsweringThroughManyOpeningsAndALongIdle) {
    auto focus = std::make_shared<platform::sim::FocusControlSim>();
    focus->focused = 77;  // the user's window
    controller = make(true, focus);
    QWidget elsewhere;  // a window of ours the user goes to
    elsewhere.resize(80, 40);
    int opened = 0;
    int rules = 0;
    const auto open = [&](int cycle, const QString& text, bool overMenu = false) {
        focus->time += 600000;  // ten minutes of the user's work elsewhere
        const std::size_t asked = focus->activations.size();
        clipboard.copyAsOtherApplication(quickDefineText(text), "editor");
        std::unique_ptr<QMenu> menu;
        if (overMenu) {
            elsewhere.show();
            elsewhere.activateWindow();
            QApplication::setActiveWindow(&elsewhere);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
            menu = std::make_unique<QMenu>(&elsewhere);
            menu->addAction(QStringLiteral("item"));
            menu->popup(elsewhere.mapToGlobal(QPoint(0, 0)));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
        }
        if (cycle % 3 == 0) {
            controller->quickDefineFromClipboard();
        } else if (cycle % 3 == 1) {
            controller->quickDefineFromSelection();
            for (int i = 0; i < 5 && !controller->hasOpenWindow(); ++i)
                runTimers();
        } else {
            controller->defineFromContents(quickDefineText(text));
        }
        ASSERT_TRUE(controller->hasOpenWindow()) << cycle;
        ++opened;
        if (menu) {
            // The window takes the keyboard while the menu is up; the user
            // then closes the menu.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return QGuiApplication::focusWindow() == controller->window()->windowHandle(); }, 2000));
            menu->close();
            elsewhere.hide();
        } else {
            activate();
        }
        // The window asks for the keyboard once it is exposed, on a timer
        // of its own: a loaded machine may take longer than a moment.
        ASSERT_TRUE(QTest::qWaitFor([&] { return focus->activations.size() > asked; }, 2000)) << cycle;
        EXPECT_EQ(focus->activations.back().second, focus->time) << cycle;
    };
    for (int cycle = 0; cycle < 24; ++cycle) {
        SCOPED_TRACE(cycle);
        switch (cycle % 4) {
            case 0: {  // a boilerplate rule added with keypad Enter
                ASSERT_NO_FATAL_FAILURE(open(cycle, QStringLiteral("see you %1").arg(cycle)));
                controller->boilerplateAbbreviationField()->setText(QStringLiteral("b%1").arg(cycle));
                QTest::keyClick(controller->boilerplateAbbreviationField(), Qt::Key_Enter, Qt::KeypadModifier);
                runTimers();
                ++rules;
                break;
            }
            case 1: {  // a correction added with Return
                ASSERT_NO_FATAL_FAILURE(open(cycle, QStringLiteral("recieve"), cycle % 8 == 5));
                controller->correctionOriginalField()->setText(QStringLiteral("c%1").arg(cycle));
                QTest::keyClick(controller->correctionCorrectionField(), Qt::Key_Return);
                runTimers();
                ++rules;
                break;
            }
            case 2: {  // left with Escape
                ASSERT_NO_FATAL_FAILURE(open(cycle, QStringLiteral("see you")));
                QTest::keyClick(controller->boilerplateAbbreviationField(), Qt::Key_Escape);
                break;
            }
            default: {  // the user goes elsewhere, then the command comes again
                ASSERT_NO_FATAL_FAILURE(open(cycle, QStringLiteral("weird"), cycle % 8 == 3));
                elsewhere.show();
                elsewhere.activateWindow();
                QApplication::setActiveWindow(&elsewhere);
                QTest::qWait(20);
                ASSERT_NO_FATAL_FAILURE(open(cycle, QStringLiteral("ignored")));
                --opened;
                EXPECT_EQ(controller->correctionOriginalField()->text(), ";weird") << "the open window stays";
                controller->correctionOriginalField()->setText(QStringLiteral("w%1").arg(cycle));
                QTest::keyClick(controller->correctionCorrectionField(), Qt::Key_Enter, Qt::KeypadModifier);
                runTimers();
                ++rules;
                elsewhere.hide();
                break;
            }
        }
        EXPECT_FALSE(controller->hasOpenWindow());
        // The long idle: whatever waits is run out.
        for (int i = 0; i < 50 && !timerCalls->empty(); ++i)
            runTimers();
        EXPECT_TRUE(timerCalls->empty());
    }
    EXPECT_EQ(opened, 24);
    EXPECT_EQ(set(0).count() + set(1).count(), 1 + rules);
    EXPECT_EQ(int(added.size()), rules);
    EXPECT_EQ(focus->focused, 77u) << "the keyboard goes back to the user's window";
}

}  // namespace
