#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <iterator>
#include <vector>

#include "OutputHarness.h"
#include "common/LogCapture.h"
#include "expansion/ExpansionMarks.h"
#include "platform/KeyCodes.h"

using namespace output_test;
using keystroke::OutputConsentKind;
using platform::ClipboardContents;

namespace {

QString sep(const QString& content) {
    return ExpansionMarks::expansionSeparatorWithContent(content);
}

QString clipboardText(platform::sim::ClipboardSim& clipboard) {
    return QString::fromUtf8(clipboard.read(QStringLiteral("text/plain")));
}

// The keys an output posts, in order, instead of typing them.
struct KeyRecording final : keystroke::PostingSink {
    explicit KeyRecording(std::vector<keystroke::PostedKey>& keys) : keys(keys) {}
    bool canPost() const override { return true; }
    void postKey(const keystroke::PostedKey& key) override { keys.push_back(key); }
    void replayUserEvent(const keystroke::PostedKey&) override {}
    std::vector<keystroke::PostedKey>& keys;
};

// "Hi brb" typed, and the rule brb expanding from now on; `result` gets how
// the expansion ended.
void expandBrbAfterHi(OutputHarness& h, std::optional<bool>& result) {
    h.session.document().setText(QStringLiteral("Hi "));
    h.session.userTypes(QStringLiteral("brb"));
    keystroke::ExpansionOutputRequest request;
    request.rule = OutputHarness::rule(QStringLiteral("brb"), QStringLiteral("be right back"));
    request.matchedPattern = QStringLiteral("brb");
    h.output().expandAbbreviation(request, [&result](bool ok) { result = ok; });
}

}  // namespace

TEST(ExpansionOutput, TypedRulesReplaceTheAbbreviationInEveryForm) {
    struct Case {
        const char* layout;
        QString abbreviation;
        QString expansion;
        QString expected;
    } cases[] = {
        {"us", QStringLiteral("xyz"), QString::fromUtf8("Grüße, λ & “quotes” — ✓"),
         QString::fromUtf8("Grüße, λ & “quotes” — ✓")},
        {"de", QStringLiteral("xyz"), QString::fromUtf8("Grüße, λ & “quotes” — ✓"),
         QString::fromUtf8("Grüße, λ & “quotes” — ✓")},
        {"fr", QStringLiteral("teh"), QStringLiteral("the"), QStringLiteral("the")},
        // A key between two texts.
        {"us", QStringLiteral("sig"), QStringLiteral("Best") + sep(QStringLiteral("return")) +
                                          QStringLiteral("Ann"),
         QStringLiteral("Best\nAnn")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expansion.toStdString());
        OutputHarness h(QString::fromLatin1(c.layout));
        h.session.document().setText(QStringLiteral("Hi "));
        const auto result = h.expand(OutputHarness::rule(c.abbreviation, c.expansion), c.abbreviation);
        ASSERT_EQ(result, true);
        EXPECT_EQ(h.session.document().text(), QStringLiteral("Hi ") + c.expected);
        EXPECT_EQ(h.session.clipboard().saveCount(), 0) << "a typed expansion never saves";
        EXPECT_FALSE(h.queue.isPaused());
    }
}

TEST(ExpansionOutput, CommonPrefixStaysAndOnlyTheRestIsRetyped) {
    OutputHarness h;
    const auto result = h.expand(OutputHarness::rule(QStringLiteral("teh"), QStringLiteral("the")),
                                 QStringLiteral("teh"));
    ASSERT_EQ(result, true);
    EXPECT_EQ(h.session.document().text(), QStringLiteral("the"));
    // "t" stays: two characters are selected and "he" replaces them.
    EXPECT_EQ(h.output().lastPieces().size(), 1u);
    const auto& piece = static_cast<const keystroke::StringPiece&>(*h.output().lastPieces()[0]);
    EXPECT_EQ(piece.text().string(), QStringLiteral("he"));
}

TEST(ExpansionOutput, IdenticalExpansionDoesNothing) {
    OutputHarness h;
    int counted = 0;
    h.environment.expanded = [&](const ExpansionRule&, qsizetype) { ++counted; };
    const auto result = h.expand(OutputHarness::rule(QStringLiteral("ok"), QStringLiteral("ok")),
                                 QStringLiteral("ok"));
    EXPECT_EQ(result, true);
    EXPECT_EQ(h.keyOutput.postedKeyCount(), 0);
    EXPECT_EQ(h.session.document().text(), QStringLiteral("ok"));
    EXPECT_EQ(counted, 0) << "an identical expansion is not counted";
    ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("ab"), QStringLiteral("abc")),
                       QStringLiteral("ab")),
              true);
    EXPECT_EQ(counted, 1);
}

TEST(ExpansionOutput, PastedExpansionGivesTheUserClipboardBack) {
    OutputHarness h;
    h.settings.directString = 0;  // everything is pasted
    h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    const QString text = QString(1000, QChar(u'a')) + QStringLiteral("\nend");
    const auto result =
        h.expand(OutputHarness::rule(QStringLiteral("long"), text), QStringLiteral("long"), 500ms);
    ASSERT_EQ(result, true);
    EXPECT_EQ(h.session.document().text(), text);
    // Until the restore, the clipboard holds the expansion with our markers.
    EXPECT_TRUE(h.session.clipboard().isOwner());
    EXPECT_TRUE(h.session.clipboard().types().contains(QStringLiteral("x-kde-passwordManagerHint")));
    h.timeline.run(3s);
    EXPECT_EQ(clipboardText(h.session.clipboard()), QStringLiteral("ORIGINAL"));
    EXPECT_EQ(h.session.clipboard().read(QStringLiteral("application/x-extra")),
              QByteArray("\x01\x02 extra"));
    EXPECT_EQ(h.session.clipboard().saveCount(), 1);
}

TEST(ExpansionOutput, ACopyDuringTheRestoreWindowIsKept) {
    OutputHarness h;
    h.settings.directString = 0;
    h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("x1"), QStringLiteral("pasted")),
                       QStringLiteral("x1"), 500ms),
              true);
    EXPECT_TRUE(h.pasteboard.hasPendingDelayedRestore());
    h.session.clipboard().copyAsOtherApplication({{QStringLiteral("text/plain"), "MINE"}},
                                                 QStringLiteral("editor"));
    h.timeline.run(3s);
    EXPECT_EQ(clipboardText(h.session.clipboard()), QStringLiteral("MINE"));
    EXPECT_FALSE(h.pasteboard.savedContents().has_value());
}

TEST(ExpansionOutput, CursorMarkLeavesTheCaretAtTheMark) {
    OutputHarness h;
    const QString mark = ExpansionMarks::cursorMoveUnicodeMark();
    struct Case {
        bool lines;
        bool words;
        QString expansion;
    } cases[] = {{false, false, QStringLiteral("Dear ") + mark + QStringLiteral(", regards")},
                 {false, true, QStringLiteral("one two ") + mark + QStringLiteral("three four")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expansion.toStdString());
        OutputHarness h2;
        h2.settings.lineJump = c.lines;
        h2.settings.wordJump = c.words;
        h2.settings.directEOL = QStringLiteral("LF");
        ASSERT_EQ(h2.expand(OutputHarness::rule(QStringLiteral("cm"), c.expansion),
                            QStringLiteral("cm")),
                  true);
        QString plain = c.expansion;
        const qsizetype at = plain.indexOf(mark);
        plain.remove(mark);
        EXPECT_EQ(h2.session.document().text(), plain);
        EXPECT_EQ(h2.session.document().caret(), at);
    }
}

TEST(ExpansionOutput, KeysTypedWhileTheOutputPlaysFollowItInOrder) {
    OutputHarness h;
    h.session.userTypes(QStringLiteral("xyz"));
    keystroke::ExpansionOutputRequest request;
    request.rule = OutputHarness::rule(
        QStringLiteral("xyz"), QStringLiteral("Hello") + sep(QStringLiteral("delay:0.2")) +
                                   QStringLiteral(" world"));
    request.matchedPattern = QStringLiteral("xyz");
    std::optional<bool> result;
    h.output().expandAbbreviation(request, [&](bool ok) { result = ok; });
    ASSERT_EQ(result, true);
    h.timeline.run(100ms);
    ASSERT_TRUE(h.queue.isPaused());
    h.session.userTypes(QStringLiteral("abc"));
    h.timeline.run(2s);
    EXPECT_EQ(h.session.document().text(), QStringLiteral("Hello worldabc"));
}

TEST(ExpansionOutput, APartTheLayoutNoLongerTypesIsPastedWhenItPlays) {
    // Typeable when the expansion is cut; the user switches to a layout
    // without Latin letters before the second part plays.
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    const auto run = [&](bool clipboardAnswers) {
        auto h = std::make_unique<OutputHarness>(QStringLiteral("us"), true);
        h->session.clipboard().copyAsOtherApplication(
            originalClipboard(), QStringLiteral("editor"),
            clipboardAnswers ? std::chrono::milliseconds(0) : std::chrono::milliseconds(5000));
        h->session.userTypes(QStringLiteral("xyz"));
        keystroke::ExpansionOutputRequest request;
        request.rule = OutputHarness::rule(QStringLiteral("xyz"),
                                           QStringLiteral("Hi") + sep(QStringLiteral("delay:0.2")) +
                                               letters);
        request.matchedPattern = QStringLiteral("xyz");
        std::optional<bool> result;
        h->output().expandAbbreviation(request, [&](bool ok) { result = ok; });
        EXPECT_EQ(result, true);
        h->timeline.run(50ms);
        EXPECT_TRUE(h->session.layouts().selectLayout(QStringLiteral("ru")));
        h->timeline.run(5s);
        return h;
    };
    {
        const auto h = run(true);
        EXPECT_EQ(h->session.document().text(), QStringLiteral("Hi") + letters);
        EXPECT_EQ(h->output().lostTextParts(), 0U);
        EXPECT_EQ(h->sink.lostTextParts(), 0U);
        // The user's clipboard was saved before the paste and is back.
        EXPECT_EQ(clipboardText(h->session.clipboard()), QStringLiteral("ORIGINAL"));
        EXPECT_EQ(h->session.clipboard().read(QStringLiteral("application/x-extra")),
                  QByteArray("\x01\x02 extra"));
        EXPECT_FALSE(h->queue.isPaused());
    }
    {
        // An owner that does not answer: the rest of the expansion is left
        // out, never a text with a hole in it, with a sound, and the user's
        // clipboard is never overwritten.
        const auto h = run(false);
        EXPECT_EQ(h->session.document().text(), QStringLiteral("Hi"));
        EXPECT_EQ(h->output().lostTextParts(), 1U);
        EXPECT_EQ(h->session.clipboard().owner(), QStringLiteral("editor"));
        EXPECT_TRUE(h->sounds.contains(QStringLiteral("dialog-error")));
        EXPECT_FALSE(h->queue.isPaused());
    }
}

TEST(ExpansionOutput, RetypedTerminatorFollowsTheExpansion) {
    OutputHarness h;
    h.session.userTypes(QStringLiteral("teh"));
    keystroke::ExpansionOutputRequest request;
    request.rule = OutputHarness::rule(QStringLiteral("teh"), QStringLiteral("the"));
    request.rule.wholeWord = true;
    request.matchedPattern = QStringLiteral("teh");
    request.terminator = u' ';
    request.retypeTerminator = true;
    h.output().expandAbbreviation(request);
    h.timeline.run(2s);
    EXPECT_EQ(h.session.document().text(), QStringLiteral("the "));

    // Keys typed on before the hold are in the window after the terminator:
    // removed with the abbreviation, typed again after the terminator.
    OutputHarness after;
    after.session.userTypes(QStringLiteral("teh ok"));
    request.typedAfter = QStringLiteral("ok");
    request.rule.backspacesBeforeExpansion = 3;
    after.output().expandAbbreviation(request);
    after.timeline.run(2s);
    EXPECT_EQ(after.session.document().text(), QStringLiteral("the ok"));
}

TEST(ExpansionOutput, NothingOvertakesAPastedAnswerOnItsWay) {
    // The editor asked for the pasted text and was answered, but the answer
    // has not reached it yet: the retyped terminator waits for it.
    OutputHarness h;
    h.settings.directString = 0;  // pasted
    h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    h.session.clipboard().setAnswersTravel(true);
    h.session.userTypes(QStringLiteral("a xq"));
    keystroke::ExpansionOutputRequest request;
    request.rule = OutputHarness::rule(QStringLiteral("xq"), QStringLiteral("the"));
    request.rule.wholeWord = true;
    request.matchedPattern = QStringLiteral("xq");
    request.terminator = u' ';
    request.retypeTerminator = true;
    h.output().expandAbbreviation(request);
    h.timeline.run(300ms);
    ASSERT_TRUE(h.session.clipboard().answersInFlight()) << "the paste was asked for";
    EXPECT_EQ(h.session.document().text(), QStringLiteral("a "));
    h.session.clipboard().answersArrive();
    h.timeline.run(2s);
    EXPECT_EQ(h.session.document().text(), QStringLiteral("a the "));

    // A reader that never says it took the answer holds the rest up only
    // for a moment.
    OutputHarness silent;
    silent.settings.directString = 0;
    silent.session.clipboard().copyAsOtherApplication(originalClipboard(),
                                                      QStringLiteral("editor"));
    silent.session.clipboard().setAnswersTravel(true);
    silent.session.userTypes(QStringLiteral("a xq"));
    silent.output().expandAbbreviation(request);
    silent.timeline.run(keystroke::LWPasteboardManager::answerTakenCap + 300ms);
    EXPECT_EQ(silent.session.document().text(), QStringLiteral("a  "));
    silent.session.clipboard().answersArrive();
    EXPECT_EQ(silent.session.document().text(), QStringLiteral("a  the"));
}

TEST(ExpansionOutput, SpecialPiecesOfEveryKind) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    const QString picture = dir.filePath(QStringLiteral("dot.png"));
    QImage dot(2, 2, QImage::Format_RGB32);
    dot.fill(Qt::red);
    ASSERT_TRUE(dot.save(picture));

    // The user's own clipboard pasted in the middle.
    {
        OutputHarness h;
        h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
        ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("pp"), QStringLiteral("[") +
                                                                     sep(QStringLiteral("paste")) +
                                                                     QStringLiteral("]")),
                           QStringLiteral("pp")),
                  true);
        EXPECT_EQ(h.session.document().text(), QStringLiteral("[ORIGINAL]"));
        EXPECT_EQ(clipboardText(h.session.clipboard()), QStringLiteral("ORIGINAL"));
    }
    // A file: its address as a URI list and a copied file, once allowed.
    {
        OutputHarness h;
        std::optional<ClipboardContents> published;
        ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("ff"),
                                               sep(QStringLiteral("file://") + file)),
                           QStringLiteral("ff"), 300ms),
                  true);
        EXPECT_EQ(h.consentAsked, std::vector{OutputConsentKind::PasteFiles});
        EXPECT_TRUE(h.session.clipboard().types().contains(QStringLiteral("text/uri-list")));
        EXPECT_EQ(h.session.clipboard().read(QStringLiteral("x-special/gnome-copied-files")),
                  "copy\n" + QUrl::fromLocalFile(file).toEncoded());
    }
    // A picture file as PNG.
    {
        OutputHarness h;
        ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("ii"),
                                               sep(QStringLiteral("image://") + picture)),
                           QStringLiteral("ii"), 300ms),
                  true);
        QImage pasted;
        ASSERT_TRUE(pasted.loadFromData(h.session.clipboard().read(QStringLiteral("image/png"))));
        EXPECT_EQ(pasted.size(), QSize(2, 2));
    }
    // A web page, fetched before the output, pasted as text and HTML.
    {
        OutputHarness h;
        QString fetched;
        h.environment.fetchWebPage = [&](const QString& address, std::chrono::milliseconds limit,
                                         auto done) {
            fetched = address;
            EXPECT_LE(limit, std::chrono::milliseconds(5000));
            done(QByteArray("<p>Hello <b>web</b></p>"), QString());
        };
        ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("ww"),
                                               sep(QStringLiteral("https://example.org/a"))),
                           QStringLiteral("ww"), 300ms),
                  true);
        EXPECT_EQ(fetched, QStringLiteral("https://example.org/a"));
        EXPECT_EQ(h.session.document().text(), QStringLiteral("Hello web"));
        EXPECT_EQ(h.session.clipboard().read(QStringLiteral("text/html")),
                  QByteArray("<p>Hello <b>web</b></p>"));
    }
    // Keys with modifiers and a repeat count: select three characters back.
    {
        OutputHarness h;
        ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("kk"), QStringLiteral("abcdef") +
                                                                     sep(QStringLiteral("key#3*123S"))),
                           QStringLiteral("kk")),
                  true);
        EXPECT_EQ(h.session.document().selectedText(), QStringLiteral("def"));
    }
}

TEST(ExpansionOutput, FilesAndAddressesNeedATrustedSetAndConsent) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    struct Case {
        bool trusted;
        bool consent;
        bool pasted;
    } cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        OutputHarness h;
        h.consent = c.consent;
        h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
        bool fetched = false;
        h.environment.fetchWebPage = [&](const QString&, std::chrono::milliseconds, auto done) {
            fetched = true;
            done(QByteArray("page"), QString());
        };
        ExpansionRule rule = OutputHarness::rule(
            QStringLiteral("ff"), QStringLiteral("A") + sep(QStringLiteral("file://") + file) +
                                      sep(QStringLiteral("http://example.org")));
        rule.trusted = c.trusted;
        ASSERT_EQ(h.expand(rule, QStringLiteral("ff")), true);
        EXPECT_EQ(fetched, c.pasted);
        // A refused piece pastes nothing: the user's clipboard never lands
        // in the document in its place.
        EXPECT_EQ(h.session.document().text(), c.pasted ? QStringLiteral("A") + file + "page"
                                                        : QStringLiteral("A"));
        EXPECT_EQ(clipboardText(h.session.clipboard()), QStringLiteral("ORIGINAL"));
    }
    // A launching set opens its lines only with consent.
    for (const bool trusted : {false, true}) {
        OutputHarness h;
        ExpansionRule rule = OutputHarness::rule(QStringLiteral("go"), file + "\n~/x\n");
        rule.trusted = trusted;
        h.session.userTypes(QStringLiteral("go"));
        keystroke::ExpansionOutputRequest request;
        request.rule = rule;
        request.matchedPattern = QStringLiteral("go");
        request.setLaunchOption = 1;
        h.output().expandAbbreviation(request);
        h.timeline.run(1s);
        const QStringList expected =
            trusted ? QStringList{file, QDir::homePath() + "/x"} : QStringList{};
        EXPECT_EQ(h.opened, expected);
        // Refused, the abbreviation stays: nothing was done.
        EXPECT_EQ(h.session.document().text(), trusted ? QString() : QStringLiteral("go"));
    }
}

TEST(ExpansionOutput, AClipboardThatCannotBeSavedIsNeverOverwritten) {
    // Typeable text is typed instead of pasted.
    {
        OutputHarness h;
        h.settings.directString = 0;
        h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("slow"),
                                                     std::chrono::milliseconds(5000));
        ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("ab"), QStringLiteral("typed")),
                           QStringLiteral("ab")),
                  true);
        EXPECT_EQ(h.session.document().text(), QStringLiteral("typed"));
        EXPECT_EQ(h.session.clipboard().owner(), QStringLiteral("slow"));
        EXPECT_EQ(h.session.clipboard().saveCount(), 2) << "one retry";
    }
    // A picture cannot be typed: the expansion is skipped with a sound.
    {
        OutputHarness h;
        h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("slow"),
                                                     std::chrono::milliseconds(5000));
        ExpansionRule rule = OutputHarness::rule(QStringLiteral("pic"), QString());
        rule.expansionType = ExpansionRule::picture;
        h.session.userTypes(QStringLiteral("pic"));
        keystroke::ExpansionOutputRequest request;
        request.rule = rule;
        request.matchedPattern = QStringLiteral("pic");
        request.picture = QImage(3, 3, QImage::Format_RGB32);
        std::optional<bool> result;
        h.output().expandAbbreviation(request, [&](bool ok) { result = ok; });
        h.timeline.run(1s);
        EXPECT_EQ(result, false);
        EXPECT_EQ(h.session.document().text(), QStringLiteral("pic"));
        EXPECT_EQ(h.sounds, QStringList{QStringLiteral("dialog-error")});
        EXPECT_EQ(h.session.clipboard().owner(), QStringLiteral("slow"));
    }
}

TEST(ExpansionOutput, TypingDuringThePreparationCancelsTheExpansion) {
    OutputHarness h;
    h.settings.directString = 0;
    h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    h.session.clipboard().setDeferredSaves(true);
    h.session.userTypes(QStringLiteral("ab"));
    keystroke::ExpansionOutputRequest request;
    request.rule = OutputHarness::rule(QStringLiteral("ab"), QStringLiteral("pasted"));
    request.matchedPattern = QStringLiteral("ab");
    std::optional<bool> result;
    h.output().expandAbbreviation(request, [&](bool ok) { result = ok; });
    EXPECT_TRUE(h.output().isPreparing());
    EXPECT_FALSE(h.queue.isPaused()) << "the user's keys are not held while saving";
    h.session.userTypes(QStringLiteral("c"));
    h.output().userInputDuringPreparation();
    h.session.clipboard().completePendingSaves();
    h.timeline.run(2s);
    EXPECT_EQ(result, false);
    EXPECT_EQ(h.session.document().text(), QStringLiteral("abc"));
    EXPECT_EQ(clipboardText(h.session.clipboard()), QStringLiteral("ORIGINAL"));
}

// Keys typed on after the abbreviation on a keyboard that no hold keeps
// (the one the output types on, as a remote desktop types) reach the window
// before the output begins, while the clipboard is saved, the removal waits
// or the backspaces wait for the application: they go with the abbreviation
// and come again after the expansion. Once the removal has begun, nothing
// more is taken along.
TEST(ExpansionOutput, TextTypedOnBeforeTheOutputBeginsGoesWithTheAbbreviation) {
    enum class Wait { ClipboardSave, Removal, Backspaces };
    for (const Wait wait : {Wait::ClipboardSave, Wait::Removal, Wait::Backspaces}) {
        SCOPED_TRACE(wait == Wait::ClipboardSave ? "while the clipboard is saved"
                     : wait == Wait::Removal     ? "while the removal waits"
                                                 : "while the backspaces wait");
        OutputHarness h;
        const bool pasted = wait == Wait::ClipboardSave;
        h.settings.directString = pasted ? 0 : 100;
        h.settings.backspaceDelay = wait == Wait::Removal ? 0.2 : 0;
        if (wait == Wait::Backspaces)
            keystroke::LWKeyGenerator::setPacingSource([] {
                keystroke::KeyPacing pacing;
                pacing.bsPreDelay = 0.2;
                return pacing;
            });
        h.settings.requiresBackspace = true;
        h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
        h.session.clipboard().setDeferredSaves(pasted);
        std::optional<bool> result;
        expandBrbAfterHi(h, result);
        // Straight into the window, past any hold.
        h.session.document().insertText(QStringLiteral(" o"));
        EXPECT_TRUE(h.output().takeAlongBeforeOutput(QStringLiteral(" o")));
        h.timeline.run(50ms);
        h.session.document().insertText(QStringLiteral("k"));
        EXPECT_TRUE(h.output().takeAlongBeforeOutput(QStringLiteral("k")));
        if (pasted)
            h.session.clipboard().completePendingSaves();
        h.timeline.run(5s);
        EXPECT_EQ(result, true);
        EXPECT_EQ(h.session.document().text(), QStringLiteral("Hi be right back ok"));
        EXPECT_FALSE(h.output().takeAlongBeforeOutput(QStringLiteral("x"))) << "the output has begun";
    }
}

// Such keys may also reach the window while the backspaces go out, or after
// them before the expansion's first key: the window has them among the
// backspaces, and each takes one more; they come again after the expansion.
TEST(ExpansionOutput, TextTypedOnAmongTheBackspacesGoesWithTheAbbreviation) {
    for (const auto at : {150ms, 250ms}) {
        SCOPED_TRACE(at == 150ms ? "after two of the three backspaces" : "after the backspaces");
        OutputHarness h;
        h.settings.directString = 100;
        h.settings.requiresBackspace = true;
        keystroke::LWKeyGenerator::setPacingSource([] {
            keystroke::KeyPacing pacing;
            pacing.bsPreDelay = 0;
            pacing.bsInterDelay = 0.1;
            pacing.bsPostDelay = 0.2;
            return pacing;
        });
        std::optional<bool> result;
        expandBrbAfterHi(h, result);
        h.timeline.run(at);
        h.session.document().insertText(QStringLiteral(" ok"));
        EXPECT_TRUE(h.output().takeAlongBeforeOutput(QStringLiteral(" ok")));
        h.timeline.run(5s);
        EXPECT_EQ(result, true);
        EXPECT_EQ(h.session.document().text(), QStringLiteral("Hi be right back ok"));
        EXPECT_FALSE(h.output().takeAlongBeforeOutput(QStringLiteral("x")))
            << "the expansion's keys went out";
    }
}

TEST(ExpansionOutput, TerminalsPasteWithShiftAndEmacsYanks) {
    struct Case {
        bool shift;
        bool shiftInsert;
        bool emacs;
        int key;
        std::uint64_t flags;
    } cases[] = {{false, false, false, 9, 0x40000},
                 {true, false, false, 9, 0x40000 | 0x20000},
                 // xterm: Shift-Insert alone (Insert is the Help key's place).
                 {false, true, false, 114, 0x20000},
                 {false, false, true, 16, 0x40000}};
    for (const Case& c : cases) {
        OutputHarness h;
        h.settings.directString = 0;
        h.settings.pasteWithShift = c.shift;
        h.settings.pasteWithShiftInsert = c.shiftInsert;
        h.settings.emacs = c.emacs;
        std::vector<keystroke::PostedKey> keys;
        KeyRecording recording(keys);
        keystroke::LWPostingQueue queue(h.clock, recording, h.scheduler);
        keystroke::ExpansionOutput output(queue, h.pasteboard, h.environment);
        keystroke::ExpansionOutputRequest request;
        request.rule = OutputHarness::rule(QStringLiteral("ab"), QStringLiteral("pasted"));
        output.expandAbbreviation(request);
        h.timeline.run(3s);
        const auto paste = std::ranges::find_if(keys, [](const auto& k) { return k.eventFlags != 0; });
        ASSERT_NE(paste, keys.end());
        EXPECT_EQ(paste->keyCode, c.key);
        EXPECT_EQ(paste->eventFlags, c.flags);
    }
}

// Typing replaces a selected abbreviation in every toolkit; a paste does not
// in all (Tk inserts beside the selection): the selection is deleted before
// a paste, and left to the typing otherwise.
TEST(ExpansionOutput, ASelectedAbbreviationIsDeletedBeforeAPaste) {
    constexpr int kLeftArrow = 123, kBackspace = 51;
    constexpr std::uint64_t kShiftFlag = 0x20000;
    for (const bool pasted : {true, false}) {
        SCOPED_TRACE(pasted ? "pasted" : "typed");
        OutputHarness h;
        if (pasted)
            h.settings.directString = 0;
        std::vector<keystroke::PostedKey> keys;
        KeyRecording recording(keys);
        keystroke::LWPostingQueue queue(h.clock, recording, h.scheduler);
        keystroke::ExpansionOutput output(queue, h.pasteboard, h.environment);
        keystroke::ExpansionOutputRequest request;
        request.rule = OutputHarness::rule(QStringLiteral("ab"), QStringLiteral("out"));
        request.matchedPattern = QStringLiteral("ab");
        output.expandAbbreviation(request);
        h.timeline.run(3s);
        std::vector<keystroke::PostedKey> presses;
        std::ranges::copy_if(keys, std::back_inserter(presses), [](const auto& k) { return k.down; });
        ASSERT_GE(presses.size(), 3u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(presses[i].keyCode, kLeftArrow);
            EXPECT_EQ(presses[i].eventFlags & kShiftFlag, kShiftFlag);
        }
        const bool backspaceNext = presses[2].keyCode == kBackspace && presses[2].eventFlags == 0;
        EXPECT_EQ(backspaceNext, pasted);
        EXPECT_EQ(std::ranges::count(presses, kBackspace, &keystroke::PostedKey::keyCode), pasted ? 1 : 0);
    }
}

TEST(ExpansionOutput, NothingTypedOrExpandedReachesTheLog) {
    app_test::LogCapture log(Logger::Trace);
    OutputHarness h;
    h.settings.directString = 0;
    h.session.clipboard().copyAsOtherApplication(
        {{QStringLiteral("text/plain"), "SECRETCLIP"}}, QStringLiteral("editor"));
    h.environment.fetchWebPage = [&](const QString&, std::chrono::milliseconds, auto done) {
        done(std::nullopt, QStringLiteral("timed out"));
    };
    ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("pwabbr"),
                                           QStringLiteral("SECRETTEXT") +
                                               sep(QStringLiteral("https://private.example/q")) +
                                               sep(QStringLiteral("paste"))),
                       QStringLiteral("pwabbr")),
              true);
    EXPECT_FALSE(log.lines.isEmpty());
    for (const char* secret : {"SECRETTEXT", "pwabbr", "SECRETCLIP", "private.example"})
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret << "\n"
                                                                << log.all().toStdString();
}

TEST(ExpansionOutput, KeysHeldByTheCallerComeBackWhenNothingIsOutput) {
    OutputHarness h;
    h.session.userTypes(QStringLiteral("ok"));
    // The caller held the keys from the trigger on; the processor cancels.
    h.queue.pauseEvents();
    h.session.userTypes(QStringLiteral("xy"));
    EXPECT_EQ(h.session.document().text(), QStringLiteral("ok"));
    h.environment.process = [](const ExpansionRule&, const QString&) {
        keystroke::ProcessedExpansion processed;
        processed.cancellation = QStringLiteral("form cancelled");
        return processed;
    };
    keystroke::ExpansionOutputRequest request;
    request.rule = OutputHarness::rule(QStringLiteral("ok"), QStringLiteral("okay"));
    request.matchedPattern = QStringLiteral("ok");
    std::optional<bool> result;
    h.output().expandAbbreviation(request, [&](bool ok) { result = ok; });
    h.timeline.run(1s);
    EXPECT_EQ(result, false);
    EXPECT_FALSE(h.queue.isPaused());
    EXPECT_EQ(h.session.document().text(), QStringLiteral("okxy"));
}

TEST(ExpansionOutput, ChainedExpansionAfterTwoWaitsUnlessTheUserActs) {
    enum class Act { Nothing, Click, Type };
    for (const Act act : {Act::Nothing, Act::Click, Act::Type}) {
        OutputHarness h;
        h.environment.timers = timelineTimers(h.timeline);
        QStringList chained;
        bool pressed = false;
        h.environment.expandByName = [&](const QString& name) {
            chained << name;
            return true;
        };
        h.environment.pointerButtonPressed = [&] { return pressed; };
        h.environment.process = [](const ExpansionRule& rule, const QString&) {
            keystroke::ProcessedExpansion processed;
            processed.text = ExpansionText(rule.expansionString);
            processed.options.insert(QStringLiteral("exp_next"), QStringLiteral("\"sig\""));
            processed.options.insert(QStringLiteral("delay_next"), QStringLiteral("10"));
            processed.options.insert(QStringLiteral("exp_sound"), QStringLiteral("\"Glass\""));
            return processed;
        };
        ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("hi"), QStringLiteral("Hello")),
                           QStringLiteral("hi"), 1s),
                  true);
        EXPECT_EQ(h.sounds, QStringList{QStringLiteral("Glass")});
        if (act == Act::Click)
            pressed = true;
        if (act == Act::Type)
            h.output().cancelAbbreviationSequence();
        // The delay of 10 s is cut to 5 s, waited twice.
        h.timeline.run(8s);
        EXPECT_TRUE(chained.isEmpty());
        h.timeline.run(3s);
        EXPECT_EQ(chained, act == Act::Nothing ? QStringList{QStringLiteral("sig")} : QStringList{});
    }
}

// The set's sound plays with each expansion; a rule's "exp_sound" option
// plays another in its place or, as "no", none.
TEST(ExpansionOutput, TheSetsSoundPlaysUnlessTheRuleNamesAnother) {
    struct Case {
        const char* name;
        QString setSound;
        std::optional<QString> option;
        QStringList played;
    };
    const Case cases[] = {
        {"the set's sound", QStringLiteral("bell"), std::nullopt, {QStringLiteral("bell")}},
        {"no sound for the set", QString(), std::nullopt, {}},
        {"the rule's own", QStringLiteral("bell"), QStringLiteral("\"Glass\""), {QStringLiteral("Glass")}},
        {"the rule's none", QStringLiteral("bell"), QStringLiteral("no"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputHarness h;
        h.environment.process = [&c](const ExpansionRule& rule, const QString&) {
            keystroke::ProcessedExpansion processed;
            processed.text = ExpansionText(rule.expansionString);
            if (c.option)
                processed.options.insert(QStringLiteral("exp_sound"), *c.option);
            return processed;
        };
        h.session.userTypes(QStringLiteral("hi"));
        keystroke::ExpansionOutputRequest request;
        request.rule = OutputHarness::rule(QStringLiteral("hi"), QStringLiteral("Hello"));
        request.matchedPattern = QStringLiteral("hi");
        request.expansionSound = c.setSound;
        std::optional<bool> result;
        h.output().expandAbbreviation(request, [&result](bool ok) { result = ok; });
        h.timeline.run(1s);
        EXPECT_EQ(result, true);
        EXPECT_EQ(h.session.document().text(), QStringLiteral("Hello"));
        EXPECT_EQ(h.sounds, c.played);
    }
}

TEST(ExpansionOutput, LineBreaksBecomeKeysWithAnEndOfLineKey) {
    OutputHarness h;
    h.settings.eolKey = QStringLiteral("{key#36}");
    h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("ml"), QStringLiteral("one\ntwo\nthree")),
                       QStringLiteral("ml")),
              true);
    EXPECT_EQ(h.session.document().text(), QStringLiteral("one\ntwo\nthree"));
    EXPECT_EQ(h.session.clipboard().saveCount(), 0) << "typed, not pasted";
}

TEST(ExpansionOutput, PasteTimingAndTrailingLineBreaks) {
    OutputHarness h;
    h.settings.directString = 0;
    h.settings.trailingEOL = QStringLiteral("key");
    h.settings.afterPasteDelay = 3;  // at most 2 s
    h.settings.pasteDelay = 0.2;
    h.settings.pasteDelayFactor = 0.5;
    h.session.clipboard().copyAsOtherApplication(originalClipboard(), QStringLiteral("editor"));
    h.queue.clearScheduledDelays();
    ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("tr"), QStringLiteral("body\n\n")),
                       QStringLiteral("tr"), 10s),
              true);
    // Pasted without its line breaks, which follow as two Return keys.
    EXPECT_EQ(h.session.document().text(), QStringLiteral("body\n\n"));
    const auto& delays = h.queue.scheduledDelays();
    EXPECT_NE(std::ranges::find(delays, 2.0), delays.end());
    EXPECT_EQ(std::ranges::find(delays, 3.0), delays.end());
    EXPECT_NE(std::ranges::find(delays, 0.1), delays.end()) << "paste delay times the factor";
    EXPECT_EQ(clipboardText(h.session.clipboard()), QStringLiteral("ORIGINAL"));
}

TEST(ExpansionOutput, MenuCommandsPlayInTheirPlace) {
    OutputHarness h;
    QStringList pressed;
    h.environment.pressMenuItem = [&](const QString& path) {
        pressed << path + "@" + h.session.document().text();
        return true;
    };
    ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("mm"), QStringLiteral("ab") +
                                                                 sep(QStringLiteral("menu:Edit::Select All")) +
                                                                 QStringLiteral("cd")),
                       QStringLiteral("mm")),
              true);
    EXPECT_EQ(pressed, QStringList{QStringLiteral("Edit::Select All@ab")});
    EXPECT_EQ(h.session.document().text(), QStringLiteral("abcd"));
    // Without a menu backend the command is left out with a logged reason.
    app_test::LogCapture log(Logger::Info);
    OutputHarness none;
    ASSERT_EQ(none.expand(OutputHarness::rule(QStringLiteral("mm"), sep(QStringLiteral("menu:File::Quit"))),
                          QStringLiteral("mm")),
              true);
    EXPECT_TRUE(log.contains(QStringLiteral("menu command not carried out")));
    EXPECT_FALSE(log.contains(QStringLiteral("Quit")));
}

TEST(ExpansionOutput, PasteThroughTheEditMenuWhereTheApplicationAsksForIt) {
    for (const bool found : {true, false}) {
        OutputHarness h;
        h.settings.directString = 0;
        h.settings.pasteViaMenu = true;
        QStringList pressed;
        h.environment.pasteMenuPath = [found]() -> std::optional<QString> {
            return found ? std::optional(QStringLiteral("Edit::Paste")) : std::nullopt;
        };
        h.environment.pressMenuItem = [&](const QString& path) {
            pressed << path;
            // The application pastes as its menu item does.
            h.session.document().insertText(
                QString::fromUtf8(h.session.clipboard().read(QStringLiteral("text/plain"))));
            return true;
        };
        ASSERT_EQ(h.expand(OutputHarness::rule(QStringLiteral("pm"), QStringLiteral("menu\npaste")),
                           QStringLiteral("pm")),
                  true);
        EXPECT_EQ(h.session.document().text(), QStringLiteral("menu\npaste"));
        EXPECT_EQ(pressed, found ? QStringList{QStringLiteral("Edit::Paste")} : QStringList{});
    }
}
