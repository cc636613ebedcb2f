#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <future>

#include <sys/stat.h>

#include "CaptureTestSupport.h"
#include "common/LogCapture.h"
#include "foundation/LWDefaults.h"
#include "foundation/LWLogFile.h"
#include "keystroke/ExpansionHistory.h"

using namespace capture_test;
using namespace platform::keys;
using namespace std::chrono_literals;

TEST(MatcherTest, BuildsInTheBackgroundAndKeepsRecentIndexes) {
    Road road;
    road.matcher.setBuildsInBackground(true);
    AbbreviationSet* a = road.source.addSet(QStringLiteral("A"), {{"aa1", "x"}}, false, false, false);
    AbbreviationSet* b = road.source.addSet(QStringLiteral("B"), {{"bb1", "y"}}, false, false, false);
    road.source.assigned.insert(QStringLiteral("Kate"), {a});
    road.source.assigned.insert(QStringLiteral("Gimp"), {b});
    keystroke::FrontApplicationFacts kate;
    kate.pid = 1;
    kate.className = QStringLiteral("Kate");
    keystroke::FrontApplicationFacts gimp;
    gimp.pid = 2;
    gimp.className = QStringLiteral("Gimp");

    road.matcher.checkAbbreviations(kate);
    road.matcher.waitUntilReady();
    EXPECT_TRUE(road.matcher.findAbbreviationInActiveSets(QStringLiteral("aa1")));
    road.matcher.checkAbbreviations(gimp);
    road.matcher.waitUntilReady();
    EXPECT_FALSE(road.matcher.findAbbreviationInActiveSets(QStringLiteral("aa1")));
    EXPECT_TRUE(road.matcher.findAbbreviationInActiveSets(QStringLiteral("bb1")));
    EXPECT_EQ(road.matcher.buildCount(), 2u);
    // Back to the first application: its index is still there.
    road.matcher.checkAbbreviations(kate);
    EXPECT_TRUE(road.matcher.isReady());
    EXPECT_EQ(road.matcher.buildCount(), 2u);
    // A flush forgets every index.
    road.matcher.flushAbbreviations();
    road.matcher.checkAbbreviations(kate);
    road.matcher.waitUntilReady();
    EXPECT_EQ(road.matcher.buildCount(), 3u);
}

// Every keystroke comes right after a change of the sets (each change
// forgets the indexes) and no background build gets to finish meanwhile, as
// with a large base whose builds take longer than the gaps between changes:
// each search still answers, from an index built where it runs.
TEST(MatcherTest, AnswersWhileBackgroundBuildsAreHeldAndTheSetsKeepChanging) {
    Road road;
    road.matcher.setBuildsInBackground(true);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    road.matcher.setBackgroundBuildGate([released] { released.wait(); });
    // Let go on every way out, so that a failed check never leaves a build held.
    const std::shared_ptr<void> letGo(nullptr, [&release](void*) {
        try {
            release.set_value();
        } catch (const std::future_error&) {
        }
    });
    road.source.addSet(QStringLiteral("Many"), {{"brb", "be right back"}, {"sig", "Best regards"}}, false);
    keystroke::FrontApplicationFacts front;
    front.pid = 3;
    front.className = QStringLiteral("Kate");

    for (int change = 0; change < 3; ++change) {
        road.matcher.flushAbbreviations();
        road.matcher.checkAbbreviations(front);
        const AbbreviationPtr rule = road.matcher.matchingAbbreviationInBuffer(QStringLiteral("ok brb"));
        ASSERT_TRUE(rule) << "after change " << change;
        EXPECT_EQ(rule->abbreviation(), QStringLiteral("brb"));
    }
    EXPECT_TRUE(road.matcher.isReady());
    release.set_value();
    road.matcher.waitUntilReady();
    EXPECT_TRUE(road.matcher.findAbbreviationInActiveSets(QStringLiteral("sig")));
}

// The first keystroke after the start comes while the index the start
// began is still being built: the search finishes that build (waiting for
// its worker, or doing its work here while the worker has not begun) rather
// than building a second index of the same sets beside it.
TEST(MatcherTest, ASearchDuringTheBuildOfItsSetsBuildsNoSecondIndex) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "worker held" : "worker running");
        Road road;
        road.matcher.setBuildsInBackground(true);
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::promise<void> entered;
        road.matcher.setBackgroundBuildGate([held, released, &entered] {
            entered.set_value();
            if (held)
                released.wait();
        });
        const std::shared_ptr<void> letGo(nullptr, [&release](void*) {
            try {
                release.set_value();
            } catch (const std::future_error&) {
            }
        });
        QList<std::pair<QString, QString>> rules;
        for (int i = 0; i < 5000; ++i)
            rules.append({QStringLiteral("r%1x").arg(i), QStringLiteral("rule %1").arg(i)});
        rules.append({QStringLiteral("brb"), QStringLiteral("be right back")});
        road.source.addSet(QStringLiteral("Many"), rules, false);
        keystroke::FrontApplicationFacts front;
        front.pid = 3;
        front.className = QStringLiteral("Kate");

        road.matcher.checkAbbreviations(front);
        entered.get_future().wait();
        const AbbreviationPtr rule =
            road.matcher.matchingAbbreviationInBuffer(QStringLiteral("ok brb"));
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->abbreviation(), QStringLiteral("brb"));
        EXPECT_TRUE(road.matcher.isReady());
        release.set_value();
        road.matcher.waitUntilReady();
        EXPECT_EQ(road.matcher.indexBuildCount(), 1u);
        EXPECT_TRUE(road.matcher.findAbbreviationInActiveSets(QStringLiteral("r4999x")));
    }
}

TEST(MatcherTest, CandidatesFollowEnablingStatusAndOverlaps) {
    Road road;
    AbbreviationSet* first =
        road.source.addSet(QStringLiteral("First"), {{"one", "1"}, {"off", "0"}}, false);
    AbbreviationSet* second =
        road.source.addSet(QStringLiteral("Second"), {{"two", "2"}, {"three", "3"}}, false);
    AbbreviationSet* patterns =
        road.source.addSet(QStringLiteral("Patterns"), {{"(\\d+)kg", "$1 kilograms"}}, false, true);
    first->list()[1]->setStrikeThrough(true);                   // switched off
    second->list()[1]->setStatus(Abbreviation::StatusOverlap);  // hidden by a preceding set's rule
    keystroke::FrontApplicationFacts front;
    front.pid = 7;
    front.className = QStringLiteral("Kate");
    road.matcher.checkAbbreviations(front);
    EXPECT_EQ(road.matcher.literalCount(), 2);
    EXPECT_EQ(road.matcher.regexCount(), 1);
    EXPECT_TRUE(road.matcher.matchingAbbreviationInBuffer(QStringLiteral("x two")));
    EXPECT_FALSE(road.matcher.matchingAbbreviationInBuffer(QStringLiteral("x three")));
    EXPECT_FALSE(road.matcher.matchingAbbreviationInBuffer(QStringLiteral("x off")));
    // A regular expression is tried only without a literal match, and only
    // on the text since the last Return.
    const auto regex = road.matcher.matchingAbbreviationInBuffer(QStringLiteral("12kg"));
    ASSERT_TRUE(regex);
    EXPECT_EQ(regex->containingSet(), patterns);
    const QString afterReturn = QStringLiteral("1") + QChar(TypingBuffer::kReturnMarker) + QStringLiteral("kg");
    EXPECT_FALSE(road.matcher.matchingAbbreviationInBuffer(afterReturn));
    EXPECT_GT(road.matcher.regexStatMatchCount(), 0u);

    // A first set whose rules are all taken, and one after it.
    first->list()[1]->setStrikeThrough(false);
    road.matcher.flushAbbreviations();
    road.matcher.checkAbbreviations(front);
    EXPECT_EQ(road.matcher.literalCount(), 3);
    EXPECT_TRUE(road.matcher.matchingAbbreviationInBuffer(QStringLiteral("x off")));
    EXPECT_TRUE(road.matcher.matchingAbbreviationInBuffer(QStringLiteral("x two")));

    first->setSetIsEnabled(false);
    road.matcher.flushAbbreviations();
    road.matcher.checkAbbreviations(front);
    EXPECT_FALSE(road.matcher.findAbbreviationInActiveSets(QStringLiteral("one")));
    // Our own windows: nothing at all.
    road.matcher.checkAbbreviations(front, true);
    EXPECT_FALSE(road.matcher.findAbbreviationInActiveSets(QStringLiteral("two")));
    EXPECT_TRUE(road.matcher.activeSets().isEmpty());
}

TEST(MatcherTest, KeyHistoryAndModifierStrings) {
    Road road;
    road.matcher.setKeyHistory(QString(501, QLatin1Char('k')));
    road.matcher.truncateKeyHistory();
    EXPECT_EQ(road.matcher.keyHistory(), QStringLiteral("..") + QString(490, QLatin1Char('k')));
    road.matcher.setKeyHistory(QString(500, QLatin1Char('k')));
    road.matcher.truncateKeyHistory();
    EXPECT_EQ(road.matcher.keyHistory().size(), 500);

    EXPECT_EQ(keystroke::AbbreviationMatcher::modifierCharacter(QStringLiteral("shift")), u'\u21E7');
    EXPECT_EQ(keystroke::AbbreviationMatcher::modifierCharacter(QStringLiteral("hyper")), 0);
    LWDefaults::userDefaults().setStringForKey(QStringLiteral("clear"), QStringLiteral("optionMagic"));
    const QStringList active = keystroke::AbbreviationMatcher::activeModifierBufferStrings();
    EXPECT_EQ(active.size(), 4);
    EXPECT_FALSE(active.contains(QString(QChar(0x2325))));
    const QString text = QStringLiteral("a") + QChar(0x21E7) + QStringLiteral("b") + QChar(0x2325);
    EXPECT_EQ(keystroke::AbbreviationMatcher::removeModifierStringsFromString(text),
              QStringLiteral("ab") + QChar(0x2325));
    LWDefaults::userDefaults().setObjectForKey(QVariant(), QStringLiteral("optionMagic"));
}

TEST(ExpansionHistoryTest, KeepsTheNewestTenAndTheTimingTrace) {
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
    keystroke::ExpansionHistory history(road.matcher, road.clock);
    EXPECT_EQ(history.expansionHistoryString(), QStringLiteral("no expansions\n"));
    const AbbreviationPtr rule = road.source.setsWithoutHeaders()[0]->list()[0];
    history.recordExpansionHistory(QStringLiteral("expanded"), rule.get());
    EXPECT_TRUE(history.expansionHistoryString().startsWith(QStringLiteral("recent expansion:\n\n")));
    history.traceExpansion(QStringLiteral("delete"));
    road.clock.advance(2ms);
    history.traceExpansion(QStringLiteral("expand"));
    road.clock.advance(5ms);
    history.traceExpansion(QStringLiteral("done"));
    const QString entry = history.entries().first();
    const QString line = QStringLiteral("timing[ms]: delete: 2.0, expand: 5.0\n");
    const qsizetype timing = entry.indexOf(line);
    ASSERT_GE(timing, 0) << entry.toStdString();
    EXPECT_EQ(entry.indexOf(QStringLiteral("context:")), timing + line.size());
    for (int i = 0; i < 10; ++i)
        history.recordExpansionHistory(QStringLiteral("no abbreviation"), nullptr);
    EXPECT_EQ(history.entries().size(), 10);
    EXPECT_TRUE(history.expansionHistoryString().startsWith(
        QStringLiteral("10 recent expansions in reverse order:")));
    EXPECT_FALSE(history.expansionHistoryString().contains(QStringLiteral("\"btw\"")));
}

TEST(ExpansionHistoryTest, RecentRulesMoveToTheFrontOnce) {
    Road road;
    keystroke::ExpansionHistory history(road.matcher, road.clock);
    QList<AbbreviationPtr> rules;
    for (int i = 0; i < 101; ++i)
        rules.append(Abbreviation::abbreviationWithExpansion(QStringLiteral("r%1").arg(i), QStringLiteral("x")));
    history.addToRecentAbbreviations(rules[0]);
    history.addToRecentAbbreviations(rules[1]);
    history.addToRecentAbbreviations(rules[0]);
    EXPECT_EQ(history.indexOfAbbreviationInMostRecent(rules[0].get(), 100), 0);
    EXPECT_EQ(history.indexOfAbbreviationInMostRecent(rules[1].get(), 100), 1);
    EXPECT_EQ(history.recentAbbreviations().size(), 2);
    for (int i = 2; i < 101; ++i)
        history.addToRecentAbbreviations(rules[i]);
    EXPECT_EQ(history.recentAbbreviations().size(), 100);
    EXPECT_EQ(history.indexOfAbbreviationInMostRecent(rules[1].get(), 100),
              keystroke::ExpansionHistory::kNotFound);
    EXPECT_EQ(history.indexOfAbbreviationInMostRecent(rules[0].get(), 5),
              keystroke::ExpansionHistory::kNotFound);
    // Expanded by name: no matched text.
    EXPECT_TRUE(history.recentAbbreviationsAsHistoryString().isEmpty());
}

namespace {

QStringList& qtMessages() {
    static QStringList messages;
    return messages;
}

void collectQtMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    qtMessages().append(message);
}

}  // namespace

TEST(NoTypedTextInLogsTest, SecretsTypedAndExpandedStayOutOfEveryLog) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QString secret = QStringLiteral("zq9vxw kjpq7fyb");
    app_test::LogCapture logs;
    QLoggingCategory::setFilterRules(QStringLiteral("quillmate.*=true"));
    qtMessages().clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectQtMessage);
    LWDefaults::userDefaults().setBoolForKey(true, QStringLiteral("logKeyEvents"));
    {
        Road road;
        road.source.addSet(QStringLiteral("Words"), {{"pw;", "zq9vxw kjpq7fyb"}}, false);
        keystroke::KeystrokeSettings settings = keystroke::KeystrokeSettings::fromDefaults();
        ASSERT_TRUE(settings.logKeyEvents);
        road.machine.setSettings(settings);
        keystroke::ExpansionHistory history(road.matcher, road.clock);
        history.setLogFile(std::make_unique<LWLogFile>(state.filePath(QStringLiteral("expansions.log"))));
        history.writeLogHeader(200, 1, 1);
        road.session.userTypes(secret + QStringLiteral(" pw;"));
        ASSERT_EQ(road.sink.decisions.size(), 1u);
        const auto& decision = road.sink.decisions.back();
        history.recordExpansionHistory(QStringLiteral("expanded"), decision.rule.get(), decision.context);
        history.logExpansion(*decision.rule, road.buffer.string(), decision.application);
        history.logKeyHistory();

        QFile file(state.filePath(QStringLiteral("expansions.log")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(file.readAll());
        const QString everything = logs.all() + qtMessages().join(QLatin1Char('\n')) + written +
                                   history.expansionHistoryString() + road.matcher.keyHistory();
        EXPECT_TRUE(written.contains(QStringLiteral("KEYS: ")));
        EXPECT_FALSE(everything.contains(QStringLiteral("EXP \"")));
        for (qsizetype i = 0; i + 4 <= secret.size(); ++i) {
            const QString piece = secret.mid(i, 4);
            if (piece.contains(QLatin1Char(' ')))
                continue;
            EXPECT_FALSE(everything.contains(piece)) << piece.toStdString();
        }

        // With the debug option the EXP line goes to the private file only.
        LWDefaults::userDefaults().setBoolForKey(true, QString::fromLatin1(keystroke::ExpansionHistory::kExpansionTextOption));
        history.logExpansion(*decision.rule, road.buffer.string(), decision.application);
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString withText = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(withText.contains(QStringLiteral("EXP \""))) << withText.toStdString();
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(file.fileName()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_FALSE((logs.all() + qtMessages().join(QLatin1Char('\n'))).contains(QStringLiteral("zq9vxw")));
        LWDefaults::userDefaults().setObjectForKey(QVariant(), QString::fromLatin1(keystroke::ExpansionHistory::kExpansionTextOption));
    }
    LWDefaults::userDefaults().setObjectForKey(QVariant(), QStringLiteral("logKeyEvents"));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
}

TEST(MatcherTest, AnOverlapOnlyWithAnInactiveSetKeepsTheRule) {
    for (const bool background : {false, true}) {
        Road road;
        road.matcher.setBuildsInBackground(background);
        AbbreviationSet* first =
            road.source.addSet(QStringLiteral("First"), {{"sig", "first"}}, false, false, false);
        AbbreviationSet* second =
            road.source.addSet(QStringLiteral("Second"), {{"sig", "second"}}, false, false, false);
        second->list()[0]->setStatus(Abbreviation::StatusOverlap);
        road.source.assigned.insert(QStringLiteral("Both"), {first, second});
        road.source.assigned.insert(QStringLiteral("SecondOnly"), {second});
        keystroke::FrontApplicationFacts both;
        both.pid = 1;
        both.className = QStringLiteral("Both");
        road.matcher.checkAbbreviations(both);
        road.matcher.waitUntilReady();
        auto found = road.matcher.findAbbreviationInActiveSets(QStringLiteral("sig"));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->containingSet(), first);
        EXPECT_EQ(road.matcher.literalCount(), 1);

        keystroke::FrontApplicationFacts secondOnly;
        secondOnly.pid = 2;
        secondOnly.className = QStringLiteral("SecondOnly");
        road.matcher.checkAbbreviations(secondOnly);
        road.matcher.waitUntilReady();
        found = road.matcher.findAbbreviationInActiveSets(QStringLiteral("sig"));
        ASSERT_TRUE(found) << background;
        EXPECT_EQ(found->containingSet(), second);
    }
}
