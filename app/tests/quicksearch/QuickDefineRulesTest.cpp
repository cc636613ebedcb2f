#include <gtest/gtest.h>

#include "foundation/LWDefaults.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/AttributedString.h"
#include "foundation/text/RtfCodec.h"
#include "model/RuleModelTestSupport.h"
#include "platform/sim/ClipboardSim.h"
#include "windows/quicksearch/QuickDefineCopy.h"
#include "windows/quicksearch/QuickDefineRules.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <map>

namespace {

using namespace quickdefine;

// Timers on a test's clock: calls run when the test advances past them.
class QuickDefineFakeTimers final : public QuickDefineTimers {
  public:
    struct Shared {
        std::chrono::milliseconds now{0};
        std::multimap<std::chrono::milliseconds, std::function<void()>> due;

        void advance(std::chrono::milliseconds step) {
            const auto until = now + step;
            while (!due.empty() && due.begin()->first <= until) {
                auto next = due.begin();
                now = next->first;
                auto call = std::move(next->second);
                due.erase(next);
                call();
            }
            now = until;
        }
    };
    explicit QuickDefineFakeTimers(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void after(std::chrono::milliseconds delay, std::function<void()> call) override {
        shared_->due.emplace(shared_->now + delay, std::move(call));
    }

  private:
    std::shared_ptr<Shared> shared_;
};

platform::ClipboardContents quickDefinePlain(const QString& text) {
    return {{QStringLiteral("text/plain"), text.toUtf8()}};
}

TEST(QuickDefineKinds, TheCopiedTextDecidesWhichKindsAreOfferedAndProposed) {
    struct Case {
        QString text;
        bool correctionEnabled;
        int proposed;
    };
    const QString fortyNine(49, QLatin1Char('a'));
    const QString fifty(50, QLatin1Char('a'));
    const std::vector<Case> cases = {
        {"recieve", true, Correction},          // one word
        {"  recieve \n", true, Correction},     // trimmed first
        {"see you", true, Boilerplate},         // two words
        {"wrod,", true, Boilerplate},           // one comma
        {"don't", true, Boilerplate},           // one apostrophe
        {"abc1", true, Boilerplate},            // a digit: never proposed
        {"see you soon", false, Boilerplate},   // two spaces
        {"a,b,", false, Boilerplate},           // two punctuation marks
        {"$100", false, Boilerplate},           // a symbol
        {"tab\there", false, Boilerplate},      // a control character
        {fortyNine, true, Correction},
        {fifty, false, Boilerplate},            // 50 characters or more
        {"Größe", true, Correction},            // letters of any script
    };
    for (const Case& c : cases) {
        const Proposal proposal = propose(c.text, c.text, false);
        EXPECT_TRUE(proposal.enabled[Boilerplate]) << c.text.toStdString();
        EXPECT_EQ(proposal.enabled[Correction], c.correctionEnabled) << c.text.toStdString();
        EXPECT_FALSE(proposal.enabled[Picture]) << c.text.toStdString();
        EXPECT_EQ(proposal.kind, c.proposed) << c.text.toStdString();
        EXPECT_EQ(proposal.original, c.text.trimmed());
    }
    // An image without text proposes a picture; nothing at all, the empty page.
    const Proposal picture = propose({}, {}, true);
    EXPECT_EQ(picture.kind, Picture);
    EXPECT_FALSE(picture.enabled[Boilerplate]);
    EXPECT_FALSE(picture.enabled[Correction]);
    EXPECT_TRUE(picture.enabled[Picture]);
    const Proposal nothing = propose({}, {}, false);
    EXPECT_EQ(nothing.kind, EmptyPage);
    EXPECT_FALSE(nothing.hasSomethingToDefine());
    // Text and an image: the text is proposed, the picture offered.
    const Proposal both = propose("hello", "hello", true);
    EXPECT_EQ(both.kind, Correction);
    EXPECT_TRUE(both.enabled[Picture]);
}

TEST(QuickDefineKinds, TheClipboardsTypesSayWhatIsOffered) {
    platform::ClipboardContents html = quickDefinePlain("Bold text");
    html[QStringLiteral("text/html")] = "<b>Bold</b> text";
    EXPECT_TRUE(offerFromContents(html).isFormatted());
    EXPECT_EQ(offerFromContents(html).plainText, "Bold text");

    platform::ClipboardContents rtf;
    rtf[QStringLiteral("text/rtf")] = "{\\rtf1 {\\b Bold}}";
    rtf[QStringLiteral("UTF8_STRING")] = "Bold";
    EXPECT_TRUE(offerFromContents(rtf).isFormatted());
    EXPECT_EQ(offerFromContents(rtf).plainText, "Bold");

    EXPECT_FALSE(offerFromContents(quickDefinePlain("plain")).isFormatted());
    EXPECT_TRUE(offerFromContents({}).isEmpty());

    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const ClipboardOffer picture = offerFromContents({{QStringLiteral("image/png"), png}});
    EXPECT_EQ(picture.image.size(), QSize(4, 3));
    EXPECT_FALSE(picture.isEmpty());
    // Damaged image data is no image.
    EXPECT_TRUE(offerFromContents({{QStringLiteral("image/png"), "not a png"}}).image.isNull());
}

TEST(QuickDefineKinds, SuggestionTitlesCountTheGuesses) {
    EXPECT_EQ(suggestionsTitle(0), "No Suggestions");
    EXPECT_EQ(suggestionsTitle(1), "1 Suggestion");
    EXPECT_EQ(suggestionsTitle(3), "3 Suggestions");
}

struct QuickDefineSets : ::testing::Test {
    app_test::RecordingRuleServices services;
    QTemporaryDir settingsDir;
    std::unique_ptr<LWDefaults> defaults;
    AbbreviationSetPtr subscribed = app_test::makeSet("Shared");
    AbbreviationSetPtr fixes = app_test::makeSet("Fixes", ";");
    AbbreviationSetPtr work = app_test::makeSet("Work", ",", ".");
    AbbreviationSetPtr other = app_test::makeSet("Other");
    QList<AbbreviationSet*> sets;

    void SetUp() override {
        LWDefaults::Options options;
        options.directory = settingsDir.path();
        options.bundleReader = [] { return QVariantMap{}; };
        defaults = std::make_unique<LWDefaults>(options);
        subscribed->setOptionForKeyWithSaving(QStringLiteral("https://example.org/shared"),
                                              AbbreviationSet::subscribeKey, false);
        fixes->setContainsCorrections(true);
        work->setContainsCorrections(false);
        other->setContainsCorrections(false);
        sets = {subscribed.get(), fixes.get(), work.get(), other.get()};
    }
};

TEST_F(QuickDefineSets, TheDefaultSetIsRememberedPerKind) {
    // Never chosen: the first set that is not subscribed and whose
    // corrections flag fits the kind.
    EXPECT_EQ(chooseDefaultSet(sets, Boilerplate, *defaults), work.get());
    EXPECT_EQ(chooseDefaultSet(sets, Correction, *defaults), fixes.get());
    EXPECT_EQ(chooseDefaultSet(sets, Picture, *defaults), work.get());
    EXPECT_EQ(chooseDefaultSet(sets, EmptyPage, *defaults), nullptr);
    EXPECT_EQ(chooseDefaultSet({}, Boilerplate, *defaults), nullptr);

    rememberDefaultSet(*defaults, Correction, *other);
    rememberDefaultSet(*defaults, Boilerplate, *fixes);
    EXPECT_EQ(chooseDefaultSet(sets, Correction, *defaults), other.get());
    EXPECT_EQ(chooseDefaultSet(sets, Boilerplate, *defaults), fixes.get());
    EXPECT_EQ(chooseDefaultSet(sets, Picture, *defaults), work.get());
    EXPECT_EQ(defaults->stringForKey("defaultSetForCorrection"), other->uniqueID());

    // A remembered set that is gone: the first fitting one again; only
    // subscribed sets: the first set.
    EXPECT_EQ(chooseDefaultSet({subscribed.get(), work.get()}, Correction, *defaults), subscribed.get());
}

TEST_F(QuickDefineSets, ChoosingAnotherSetSwapsTheFixedPrefixAndSuffix) {
    struct Case {
        QString text;
        AbbreviationSet* from;
        AbbreviationSet* to;
        QString expected;
    };
    const QString blank = QMUtilities::visibleSpace();
    AbbreviationSetPtr spaced = app_test::makeSet("Spaced", "x ");
    const std::vector<Case> cases = {
        {"sig", nullptr, fixes.get(), ";sig"},
        {";sig", fixes.get(), work.get(), ",sig."},
        {",sig.", work.get(), other.get(), "sig"},
        {"sig", work.get(), fixes.get(), ";sig"},  // the text lacked the old parts
        {",sig.", work.get(), nullptr, "sig"},
        {"sig", nullptr, spaced.get(), "x" + blank + "sig"},
        {"x" + blank + "sig", spaced.get(), other.get(), "sig"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(swapPrefixAndSuffix(c.text, c.from, c.to), c.expected) << c.text.toStdString();
}

TEST_F(QuickDefineSets, RulesAreFormedOnlyWithASetAndReplaceTheSameAbbreviation) {
    RuleDraft draft;
    draft.abbreviationText = ",sig" + QMUtilities::visibleSpace() + "x.";
    draft.text = "Kind regards";
    EXPECT_EQ(formRule(draft, nullptr), nullptr);
    draft.kind = EmptyPage;
    EXPECT_EQ(formRule(draft, work.get()), nullptr);
    draft.kind = Boilerplate;
    const AbbreviationPtr rule = formRule(draft, work.get());
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->abbreviation(), ",sig x.");
    EXPECT_EQ(rule->expansionString(), "Kind regards");
    EXPECT_EQ(rule->expansionType(), int(Abbreviation::PlainType));
    EXPECT_EQ(rule->containingSet(), nullptr);

    // Added: the set has it and saves.
    services.takeSaves();
    const AddResult added = addToSet(rule, *work, false);
    EXPECT_FALSE(added.replaced);
    EXPECT_EQ(added.target, rule);
    EXPECT_EQ(work->count(), 1);
    EXPECT_EQ(services.takeSaves(), QStringList{"Work:quickDefine"});

    // Replace: the rule of the same abbreviation takes the new kind and content.
    RuleDraft formatted = draft;
    formatted.text = "Best";
    AttributedString bold;
    QTextCharFormat boldFormat;
    boldFormat.setFontWeight(QFont::Bold);
    bold.append(QStringLiteral("Best"), boldFormat);
    formatted.rtf = RtfCodec::write(bold);
    const AbbreviationPtr second = formRule(formatted, work.get());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->expansionType(), int(Abbreviation::FormattedType));
    EXPECT_EQ(ruleToReplace(*second, *work), rule);
    const AddResult replaced = addToSet(second, *work, true);
    EXPECT_TRUE(replaced.replaced);
    EXPECT_EQ(replaced.target, rule);
    EXPECT_EQ(work->count(), 1);
    EXPECT_EQ(rule->expansionType(), int(Abbreviation::FormattedType));
    ASSERT_TRUE(rule->formattedExpansion());
    EXPECT_EQ(rule->formattedExpansion()->string(), "Best");
    EXPECT_TRUE(rule->formattedExpansion()->formatAt(0).font().bold());
    EXPECT_EQ(services.takeSaves(), QStringList{"Work:quickDefine replace"});

    // Replace with no rule of that abbreviation adds.
    draft.abbreviationText = "other";
    const AddResult fresh = addToSet(formRule(draft, work.get()), *work, true);
    EXPECT_FALSE(fresh.replaced);
    EXPECT_EQ(work->count(), 2);

    // A correction and a picture.
    RuleDraft correction;
    correction.kind = Correction;
    correction.abbreviationText = "recieve";
    correction.text = "receive";
    const AbbreviationPtr fix = formRule(correction, fixes.get());
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->expansionString(), "receive");
    RuleDraft picture;
    picture.kind = Picture;
    picture.abbreviationText = "logo";
    picture.picture = QImage(3, 2, QImage::Format_ARGB32);
    const AbbreviationPtr image = formRule(picture, work.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->expansionType(), int(Abbreviation::PictureType));
    ASSERT_TRUE(image->picture());
    EXPECT_EQ(image->picture()->size(), QSize(3, 2));
}

struct QuickDefineSelection : ::testing::Test {
    platform::sim::ClipboardSim clipboard;
    std::shared_ptr<QuickDefineFakeTimers::Shared> clock = std::make_shared<QuickDefineFakeTimers::Shared>();
    std::optional<QString> primary;
    int copies = 0;
    // What the front application does with the copy key.
    std::function<void()> onCopy;
    std::optional<SelectionOutcome> outcome;
    std::chrono::milliseconds finishedAt{-1};

    std::unique_ptr<SelectionCopy> make() {
        SelectionSources sources;
        sources.clipboard = &clipboard;
        sources.primaryText = [this] { return primary; };
        sources.postCopy = [this] {
            ++copies;
            if (onCopy)
                onCopy();
            return true;
        };
        return std::make_unique<SelectionCopy>(sources, std::make_unique<QuickDefineFakeTimers>(clock));
    }
    void start(SelectionCopy& copy) {
        ASSERT_TRUE(copy.start([this](SelectionOutcome o) {
            outcome = std::move(o);
            finishedAt = clock->now;
        }));
    }
    QString text(const platform::ClipboardContents& contents) {
        const auto found = contents.find(QStringLiteral("text/plain"));
        return found == contents.end() ? QString() : QString::fromUtf8(found->second);
    }
};

TEST_F(QuickDefineSelection, HighlightedTextIsTakenWithoutTouchingTheClipboard) {
    clipboard.copyAsOtherApplication(quickDefinePlain("mine"), "editor");
    const long count = clipboard.changeCount();
    primary = QStringLiteral("see you soon");
    auto copy = make();
    start(*copy);
    EXPECT_FALSE(outcome) << "nothing happens before the hot key's keys are let go";
    clock->advance(SelectionCopy::startDelay);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->source, SelectionSource::Primary);
    EXPECT_EQ(text(outcome->contents), "see you soon");
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(clipboard.changeCount(), count);
    EXPECT_EQ(clipboard.saveCount(), 0);
}

TEST_F(QuickDefineSelection, ASimulatedCopyIsReadAndTheUsersClipboardComesBack) {
    clipboard.copyAsOtherApplication(quickDefinePlain("mine"), "editor");
    primary = QString();  // an owner without text counts as none
    onCopy = [this] {
        clock->due.emplace(clock->now + std::chrono::milliseconds(130), [this] {
            clipboard.copyAsOtherApplication(quickDefinePlain("selected words"), "browser");
        });
    };
    auto copy = make();
    start(*copy);
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(copies, 1);
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(copy->isRunning());
    EXPECT_FALSE(copy->start([](SelectionOutcome) {})) << "one copy at a time";
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->source, SelectionSource::Copied);
    EXPECT_EQ(text(outcome->contents), "selected words");
    EXPECT_TRUE(outcome->restored);
    // The copy arrived 130 ms after the key, was seen at the next poll (150)
    // and read after the settle time.
    EXPECT_EQ(finishedAt, std::chrono::milliseconds(100 + 150 + 100));
    EXPECT_EQ(clipboard.read("text/plain"), "mine");
    EXPECT_FALSE(copy->isRunning());
}

TEST_F(QuickDefineSelection, ABusyApplicationsLateAndSlowCopyIsStillWhatIsDefined) {
    // On a loaded machine the front application answers the copy key two
    // seconds late and hands each type of its copy over in 400 ms: the
    // highlighted words are defined, not the user's old clipboard, and the
    // user's own contents come back.
    clipboard.copyAsOtherApplication(quickDefinePlain("mine"), "editor");
    onCopy = [this] {
        clock->due.emplace(clock->now + std::chrono::seconds(2), [this] {
            clipboard.copyAsOtherApplication(quickDefinePlain("Kind regards, Ann"), "busy editor",
                                             std::chrono::milliseconds(400));
        });
    };
    auto copy = make();
    start(*copy);
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->source, SelectionSource::Copied);
    EXPECT_EQ(text(outcome->contents), "Kind regards, Ann");
    EXPECT_TRUE(outcome->restored);
    EXPECT_EQ(clipboard.read("text/plain"), "mine");
}

TEST_F(QuickDefineSelection, TheCopyKeyWaitsUntilTheHotKeysModifiersAreLetGo) {
    clipboard.copyAsOtherApplication(quickDefinePlain("mine"), "editor");
    int held = 3;
    onCopy = [this] { clipboard.copyAsOtherApplication(quickDefinePlain("copied"), "browser"); };
    SelectionSources sources;
    sources.clipboard = &clipboard;
    sources.modifiersHeld = [&held] { return held-- > 0; };
    std::chrono::milliseconds postedAt{-1};
    sources.postCopy = [this, &postedAt] {
        postedAt = clock->now;
        onCopy();
        return true;
    };
    SelectionCopy copy(sources, std::make_unique<QuickDefineFakeTimers>(clock));
    copy.start([this](SelectionOutcome o) { outcome = std::move(o); });
    clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(postedAt, SelectionCopy::startDelay + 3 * SelectionCopy::modifierWait);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(text(outcome->contents), "copied");

    // Modifiers that stay down hold the copy up for a second at most.
    outcome.reset();
    held = 1000;
    clock->now = {};
    clipboard.copyAsOtherApplication(quickDefinePlain("mine"), "editor");
    copy.start([this](SelectionOutcome o) { outcome = std::move(o); });
    clock->advance(std::chrono::seconds(3));
    EXPECT_EQ(postedAt, SelectionCopy::startDelay + SelectionCopy::modifierWait * SelectionCopy::modifierWaitLimit);
    ASSERT_TRUE(outcome);
}

TEST_F(QuickDefineSelection, ACopyThatNeverArrivesGivesTheClipboardAsItWas) {
    clipboard.copyAsOtherApplication(quickDefinePlain("mine"), "editor");
    const long count = clipboard.changeCount();
    auto copy = make();
    start(*copy);
    const auto givesUpAt =
        SelectionCopy::startDelay + SelectionCopy::pollInterval * SelectionCopy::pollLimit;
    clock->advance(givesUpAt - std::chrono::milliseconds(1));
    EXPECT_FALSE(outcome);
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->source, SelectionSource::ClipboardAsItWas);
    EXPECT_EQ(text(outcome->contents), "mine");
    EXPECT_FALSE(outcome->restored);
    EXPECT_EQ(finishedAt, SelectionCopy::startDelay + SelectionCopy::pollInterval * SelectionCopy::pollLimit);
    EXPECT_EQ(clipboard.changeCount(), count) << "nothing was put back, nothing was lost";

    // An empty clipboard gives empty contents (the window shows its empty page).
    platform::sim::ClipboardSim empty;
    SelectionSources sources;
    sources.clipboard = &empty;
    sources.postCopy = [] { return false; };
    SelectionCopy refused(sources, std::make_unique<QuickDefineFakeTimers>(clock));
    std::optional<SelectionOutcome> nothing;
    refused.start([&](SelectionOutcome o) { nothing = std::move(o); });
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->contents.empty());
}

TEST_F(QuickDefineSelection, AnOwnerTooSlowToReadIsNotOverwrittenWithNothing) {
    // The user's owner does not answer in time: the copy is still read,
    // and nothing is put back in place of contents that were never read.
    clipboard.copyAsOtherApplication(quickDefinePlain("mine"), "slow editor", std::chrono::seconds(2));
    onCopy = [this] { clipboard.copyAsOtherApplication(quickDefinePlain("copied"), "browser"); };
    auto copy = make();
    start(*copy);
    clock->advance(std::chrono::seconds(2));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->source, SelectionSource::Copied);
    EXPECT_EQ(text(outcome->contents), "copied");
    EXPECT_FALSE(outcome->restored);
    EXPECT_EQ(clipboard.owner(), "browser");
}

}  // namespace
