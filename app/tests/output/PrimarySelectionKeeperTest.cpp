// The keeper of the user's primary selection around expansions that change
// it: a change made during the expansion is undone a while after it, an
// untouched selection is left to its owner, a restore still pending when the
// next expansion starts keeps the user's copy (or takes the selection made
// since in its place), a read that comes too late
// is not trusted, and the copy put back is used again without a read.
#include <gtest/gtest.h>

#include <utility>

#include "OutputHarness.h"
#include "keystroke/PrimarySelectionKeeper.h"

using namespace std::chrono_literals;

namespace {

// A primary selection whose owner the test plays; reads answer when the
// test says so.
class FakePrimary final : public platform::Clipboard {
  public:
    long changeCount() const override { return 0; }
    bool isOwner() const override { return false; }
    std::optional<platform::ClipboardContents> save(std::chrono::milliseconds) override {
        return std::nullopt;
    }
    long publish(const platform::ClipboardContents&, const QStringList&, LazyProvider) override {
        return 0;
    }
    long restore(const platform::ClipboardContents&) override { return 0; }

    bool hasPrimary() const override { return true; }
    long primaryChangeCount() const override { return count; }
    void savePrimaryInBackground(platform::ClipboardSaveLimits,
                                 std::function<void(platform::ClipboardSaveResult)> done) override {
        ++reads;
        pendingRead = std::move(done);
        if (answerAtOnce)
            answerRead();
    }
    void restorePrimary(const platform::ClipboardContents& saved) override {
        ++restores;
        select(saved.empty() ? QString() : QString::fromUtf8(saved.at("text/plain")));
    }

    // Someone selects text (an empty text: the selection has no owner).
    void select(const QString& value) {
        text = value;
        ++count;
    }
    void answerRead() {
        platform::ClipboardSaveResult result;
        if (ownerSilent) {
            auto done = std::move(pendingRead);
            pendingRead = {};
            done(std::move(result));
            return;
        }
        result.contents = platform::ClipboardContents{};
        if (!text.isEmpty() && !listsNothing)
            (*result.contents)["text/plain"] = text.toUtf8();
        // An owner that offers no text (Tk after its selection was deleted).
        if (textless)
            (*result.contents)["TK_APPLICATION"] = "wish";
        if (auto looked = std::exchange(afterLook, {}))
            looked();
        auto done = std::move(pendingRead);
        pendingRead = {};
        done(std::move(result));
    }
    bool primaryHasOwnerNow() const override { return !text.isEmpty() || textless || listsNothing; }
    // Another program takes the selection before the count hears of it.
    void takeUnheard(const QString& value) {
        text = value;
        ++unheard;
    }
    void hear() {
        count += std::exchange(unheard, 0);
    }

    QString text;
    long count = 0;
    // Reads that decide a restore are answered at once; the save's read
    // waits for the test unless this is set.
    bool answerAtOnce = false;
    // The owner does not answer a read in time.
    bool ownerSilent = false;
    bool textless = false;
    // An owner that answers the read with no types at all.
    bool listsNothing = false;
    // Runs once the next read has looked, before its answer is handled.
    std::function<void()> afterLook;
    int unheard = 0;
    int reads = 0;
    int restores = 0;
    std::function<void(platform::ClipboardSaveResult)> pendingRead;
};

struct KeeperFixture : ::testing::Test {
    platform::sim::FakeClock clock;
    output_test::Timeline timeline{clock};
    FakePrimary primary;
    keystroke::PrimarySelectionKeeper keeper{primary, output_test::timelineTimers(timeline)};

    // One expansion: the save, what the expansion does to the selection, the
    // end and the wait after it.
    void expansion(const std::function<void()>& duringExpansion, const QString& selected = "brb") {
        primary.answerAtOnce = false;
        keeper.save({selected, selected.size(), {}});
        if (primary.pendingRead)
            primary.answerRead();
        ASSERT_FALSE(keeper.isSaving());
        duringExpansion();
        primary.answerAtOnce = true;
        keeper.restoreAfter(keystroke::PrimarySelectionKeeper::settleSeconds);
    }
};

TEST_F(KeeperFixture, ASelectionMadeByTheExpansionIsUndoneAfterIt) {
    struct Case {
        const char* name;
        QString before;
        QString byExpansion;  // empty: the application dropped the selection
    };
    for (const Case& c : {Case{"an editor keeps the selected abbreviation", "primval", "rb"},
                          Case{"an editor drops its selection", "primval", ""},
                          Case{"no selection before", "", "rb"}}) {
        SCOPED_TRACE(c.name);
        primary.select(c.before);
        ASSERT_NO_FATAL_FAILURE(expansion([&] { primary.select(c.byExpansion); }));
        EXPECT_EQ(primary.text, c.byExpansion)
            << "not before the application had time for the keys";
        timeline.run(1s);
        EXPECT_EQ(primary.text, c.before);
        EXPECT_FALSE(keeper.hasPendingRestore());
    }
}

// An application slow to answer on a busy machine: a selection it took while
// the expansion's keys played, and nobody took since, goes back all the
// same (one taken after the expansion stays, as below).
TEST_F(KeeperFixture, ASelectionTakenDuringTheExpansionIsUndoneWhenItsOwnerDoesNotAnswer) {
    primary.select("primval");
    ASSERT_NO_FATAL_FAILURE(expansion([&] {
        primary.select("b");
        primary.ownerSilent = true;
    }));
    timeline.run(1s);
    EXPECT_EQ(primary.text, "primval");
    EXPECT_EQ(primary.restores, 1);
    EXPECT_FALSE(keeper.hasPendingRestore());
}

// Untouched when the restore looks, then taken late by the application
// answering the expansion's selecting keys (busy on a loaded machine): the
// copy goes back. A selection the person makes then stays.
TEST_F(KeeperFixture, ALateTakeAfterAnUntouchedRestoreIsUndoneUnlessThePersonsOwn) {
    for (const auto& [taken, end] :
         {std::pair{QStringLiteral("b"), QStringLiteral("primval")},
          std::pair{QStringLiteral(""), QStringLiteral("primval")},
          std::pair{QStringLiteral("be right back"), QStringLiteral("be right back")}}) {
        SCOPED_TRACE(taken.toStdString());
        primary.textless = false;
        primary.select("primval");
        ASSERT_NO_FATAL_FAILURE(expansion([] {}));
        timeline.run(500ms);
        EXPECT_EQ(primary.restores, 0) << "nothing to restore when the restore looked";
        primary.textless = taken.isEmpty();
        primary.select(taken);
        timeline.run(3s);
        EXPECT_EQ(primary.text, end);
        EXPECT_FALSE(keeper.isWatchingForLateTakes());
        primary.restores = 0;
    }
}

TEST_F(KeeperFixture, AnUntouchedSelectionStaysWithItsOwner) {
    primary.select("primval");
    ASSERT_NO_FATAL_FAILURE(expansion([] {}));
    timeline.run(1s);
    EXPECT_EQ(primary.restores, 0);
    EXPECT_EQ(primary.text, "primval");
}

TEST_F(KeeperFixture, TheCopyPutBackServesTheNextExpansionsAndAPendingRestoreWaits) {
    primary.select("primval");
    ASSERT_NO_FATAL_FAILURE(expansion([&] { primary.select("rb"); }));
    timeline.run(1s);
    ASSERT_EQ(primary.text, "primval");
    // The save's read, and the one that found the expansion's own
    // selection before the restore.
    ASSERT_EQ(primary.reads, 2);
    // The next expansion finds the copy it put back: nothing is read.
    ASSERT_NO_FATAL_FAILURE(expansion([&] { primary.select("xqz1"); }, "xqz1"));
    EXPECT_EQ(primary.reads, 2);
    // Another starts before that restore: the copy kept is still the user's.
    timeline.run(100ms);
    ASSERT_NO_FATAL_FAILURE(expansion([&] { primary.select("brb"); }));
    EXPECT_EQ(primary.reads, 2);
    timeline.run(1s);
    EXPECT_EQ(primary.text, "primval");
}

// Typed on fast right after a switch of windows: the next expansion begins
// while the copy of the one before still waits to go back. What goes back
// after it is what the selection held when it began, unless that was still
// the expansion before's doing (its selected abbreviation, taken late by
// the application or not): never an older copy over a selection made since.
TEST_F(KeeperFixture, AnExpansionBegunWhileARestoreWaitsGivesBackTheSelectionItFound) {
    struct Case {
        const char* name;
        QString betweenExpansions;  // null: untouched; empty: no owner
        QString end;
    } cases[] = {{"untouched", QString(), "primval"},
                 {"the application's late take of the abbreviation", "rb", "primval"},
                 {"the person selected anew", "person's new", "person's new"},
                 {"another program's selection", "elsewhere", "elsewhere"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        primary.select("primval");
        ASSERT_NO_FATAL_FAILURE(expansion([&] { primary.select("rb"); }));
        ASSERT_TRUE(keeper.hasPendingRestore());
        timeline.run(100ms);
        if (!c.betweenExpansions.isNull())
            primary.select(c.betweenExpansions);
        primary.answerAtOnce = false;
        keeper.save({"xqz", 3, {}});
        if (primary.pendingRead)
            primary.answerRead();
        ASSERT_FALSE(keeper.isSaving());
        primary.select("xqz");
        primary.answerAtOnce = true;
        keeper.restoreAfter(keystroke::PrimarySelectionKeeper::settleSeconds);
        timeline.run(4s);
        EXPECT_EQ(primary.text, c.end);
        EXPECT_FALSE(keeper.hasPendingRestore());
    }
}

TEST_F(KeeperFixture, AReadThatCameTooLateIsNotTrusted) {
    primary.select("primval");
    keeper.save();
    ASSERT_TRUE(keeper.isSaving());
    // The expansion went on without the copy and selected; the read's answer
    // is already the expansion's selection.
    primary.select("rb");
    keeper.restoreAfter(keystroke::PrimarySelectionKeeper::settleSeconds);
    primary.answerRead();
    timeline.run(1s);
    EXPECT_EQ(primary.restores, 0);
    EXPECT_FALSE(keeper.savedContents().has_value());
}

TEST_F(KeeperFixture, ARestoreWaitsWhileThePastedSelectionIsUnread) {
    // A terminal pastes the expansion from the selection late: the user's
    // selection comes back only once the keeper's hold lets go.
    primary.select("primval");
    keeper.save({{}, 0, {"expansion"}});
    if (primary.pendingRead)
        primary.answerRead();
    primary.answerAtOnce = true;
    // The program publishes the expansion as the selection.
    primary.select("expansion");
    bool unread = true;
    keeper.restoreAfter(keystroke::PrimarySelectionKeeper::settleSeconds, [&] { return unread; });
    timeline.run(3s);
    EXPECT_EQ(primary.text, "expansion");
    EXPECT_TRUE(keeper.hasPendingRestore());
    unread = false;
    timeline.run(200ms);
    EXPECT_EQ(primary.text, "primval");
    EXPECT_FALSE(keeper.hasPendingRestore());
}

}  // namespace

namespace {

TEST_F(KeeperFixture, AnApplicationsLateTakesAreUndoneOnceTheyStop) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> takesAfterRestore;  // each from the one before
        QString end;
    };
    using std::chrono::milliseconds;
    for (const Case& c : {
             Case{"one late take", {milliseconds(150)}, "primval"},
             Case{"three takes in a row", {milliseconds(20), milliseconds(40), milliseconds(40)}, "primval"},
             Case{"takes apart from each other", {milliseconds(250), milliseconds(700)}, "primval"},
             Case{"a take long after the expansion is the person's", {milliseconds(3000)}, "rb"},
         }) {
        SCOPED_TRACE(c.name);
        primary.select("primval");
        ASSERT_NO_FATAL_FAILURE(expansion([&] { primary.select("rb"); }));
        timeline.run(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(keystroke::PrimarySelectionKeeper::settleSeconds)));
        ASSERT_EQ(primary.text, "primval");
        for (const std::chrono::milliseconds gap : c.takesAfterRestore) {
            timeline.run(gap);
            primary.select("rb");
        }
        timeline.run(3s);
        EXPECT_EQ(primary.text, c.end);
        EXPECT_FALSE(keeper.isWatchingForLateTakes());
    }
}

TEST_F(KeeperFixture, AnApplicationThatKeepsTakingTheSelectionIsLeftAloneAndTheNextExpansionEndsTheWatch) {
    primary.select("primval");
    ASSERT_NO_FATAL_FAILURE(expansion([&] { primary.select("rb"); }));
    timeline.run(500ms);
    ASSERT_EQ(primary.text, "primval");
    // It takes the selection back after every restore: a bounded number of
    // restores, then the watch gives up.
    for (int i = 0; i < 40 && keeper.isWatchingForLateTakes(); ++i) {
        if (primary.text == "primval")
            primary.select("rb");
        timeline.run(100ms);
    }
    EXPECT_FALSE(keeper.isWatchingForLateTakes());
    EXPECT_LE(primary.restores, 1 + keystroke::PrimarySelectionKeeper::maxLateRestores);

    // A new expansion right after a restore: its own selection is not
    // undone by the watch of the one before.
    primary.select("mine");
    ASSERT_NO_FATAL_FAILURE(expansion([&] { primary.select("xy"); }, "xy"));
    timeline.run(500ms);
    ASSERT_EQ(primary.text, "mine");
    keeper.save({"brb", 3, {}});
    if (primary.pendingRead)
        primary.answerRead();
    primary.select("brb");
    timeline.run(1s);
    EXPECT_EQ(primary.text, "brb") << "the watch of the last expansion undid this one's selection";
    keeper.restoreAfter(keystroke::PrimarySelectionKeeper::settleSeconds);
    timeline.run(3s);
    EXPECT_EQ(primary.text, "mine");
}

}  // namespace

namespace {

// Only what the expansion itself left there is undone: a selection the
// person makes right after it (before the restore or during the watch for
// late takes), another program's take, or one whose owner does not answer,
// stays; the copy is dropped then, and the next expansion reads again.
TEST_F(KeeperFixture, APersonsSelectionAfterTheExpansionIsNeverTakenBack) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        QString ownSelected;  // what the expansion's keys select
        QString pasted;       // what it pastes through the selection (ours)
        milliseconds after;   // from the expansion's end
        QString taken;        // who takes it then, with what
        bool ownerSilent;
        QString end;
    };
    const Case cases[] = {
        {"a line selected before the restore", "brb", "", milliseconds(100), "be right back", false,
         "be right back"},
        {"a line selected during the watch", "brb", "", milliseconds(1200), "be right back", false,
         "be right back"},
        {"a word double-clicked after a pasted rule", "", "Dear Ann,", milliseconds(700), "word",
         false, "word"},
        {"another program's take after a pasted rule", "", "Dear Ann,", milliseconds(1500), "other",
         false, "other"},
        {"an owner that does not answer", "brb", "", milliseconds(1000), "unread", true, "unread"},
        {"a late take of the selected abbreviation", "brb", "", milliseconds(900), "brb", false,
         "primval"},
        {"a late take of part of it", "brb", "", milliseconds(900), "rb", false, "primval"},
        {"a late take of the pasted text", "", "Dear Ann,", milliseconds(1800), "Dear Ann,", false,
         "primval"},
        {"an owner left with nothing selected", "brb", "", milliseconds(100), "", false, "primval"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        primary.ownerSilent = false;
        primary.textless = false;
        primary.select("primval");
        primary.answerAtOnce = false;
        keeper.save({c.ownSelected, c.ownSelected.size(),
                     c.pasted.isEmpty() ? QStringList() : QStringList{c.pasted}});
        if (primary.pendingRead)
            primary.answerRead();
        if (c.pasted.isEmpty()) {
            primary.select("b");  // Shift+Left selected the last letter
        } else {
            primary.select(c.pasted);
        }
        primary.answerAtOnce = true;
        const double wait =
            c.pasted.isEmpty() ? keystroke::PrimarySelectionKeeper::settleSeconds : 1.55;
        keeper.restoreAfter(wait);
        timeline.run(c.after);
        primary.ownerSilent = c.ownerSilent;
        primary.textless = c.taken.isEmpty();
        primary.select(c.taken);
        timeline.run(std::chrono::seconds(4));
        EXPECT_EQ(primary.text, c.end);
        EXPECT_FALSE(keeper.hasPendingRestore());
        EXPECT_FALSE(keeper.isWatchingForLateTakes());
        if (c.end != "primval") {
            // The copy is no longer the person's: the next expansion reads.
            EXPECT_FALSE(keeper.savedContents().has_value());
        }
    }
}

}  // namespace

namespace {

// A read that found nothing to read is the expansion's to undo only while
// the selection really has no owner: after a paste rule the program lets
// go of its published selection, and another program that takes it while
// the keeper reads (before the count hears of the take) keeps its
// selection; so does an owner that answers with no types at all.
TEST_F(KeeperFixture, ASelectionThatReadsAsNothingGoesBackOnlyWhileNobodyOwnsIt) {
    enum class Then { NobodyTakes, TakenWhileRead, TakenAndHeardWhileRead, OwnerListsNothing };
    struct Case {
        const char* name;
        Then then;
        QString end;
    };
    const Case cases[] = {
        {"released and left so", Then::NobodyTakes, "primval"},
        {"another program's take while it is read", Then::TakenWhileRead, "other"},
        {"a take the count hears of during the read again", Then::TakenAndHeardWhileRead,
         "other"},
        {"an owner that lists no types", Then::OwnerListsNothing, "unreadable"},
    };
    const double restoreAfter = 1.55;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        primary.listsNothing = false;
        primary.textless = false;
        primary.select("primval");
        primary.answerAtOnce = false;
        keeper.save({{}, 0, {"Dear Ann,"}});
        if (primary.pendingRead)
            primary.answerRead();
        primary.select("Dear Ann,");  // the program publishes the paste
        primary.answerAtOnce = true;
        keeper.restoreAfter(restoreAfter);
        // The clipboard's restore lets go of the published selection.
        timeline.run(1500ms);
        primary.select("");
        switch (c.then) {
            case Then::NobodyTakes:
                break;
            case Then::TakenWhileRead:
                primary.afterLook = [this] { primary.takeUnheard("other"); };
                break;
            case Then::TakenAndHeardWhileRead:
                primary.afterLook = [this] {
                    primary.takeUnheard("other");
                    primary.afterLook = [this] { primary.hear(); };
                };
                break;
            case Then::OwnerListsNothing:
                primary.listsNothing = true;
                primary.select("unreadable");
                break;
        }
        timeline.run(4s);
        primary.hear();
        primary.afterLook = {};
        EXPECT_EQ(primary.text, c.end);
        EXPECT_FALSE(keeper.hasPendingRestore());
        EXPECT_FALSE(keeper.isWatchingForLateTakes());
        if (c.end != "primval") {
            EXPECT_FALSE(keeper.savedContents().has_value());
        }
    }
}

}  // namespace
