#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "RulesTestSupport.h"
#include "model/PrefixList.h"

namespace {

using namespace rules_test;

QStringList piecesOf(const QString& abbreviation) {
    QStringList pieces;
    for (const PrefixList::Piece& piece :
         PrefixList::piecesOf(TextCase::upperCased(abbreviation))) {
        pieces.append(PrefixList::pieceText(piece));
    }
    return pieces;
}

TEST(PrefixIndexTest, PiecesStartAtTheBeginningAndAfterNonWordCharacters) {
    const struct {
        const char* abbreviation;
        QStringList pieces;
    } cases[] = {
        {"ab", {"AB"}},
        {"a-b", {"A-B"}},
        {"x y z", {"X Y Z", "Y Z"}},
        {"zz-top", {"ZZ-TOP", "TOP"}},
        {"", {""}},
        {"abcdefghijklmnopqrstuvwxyz", {"ABCDEFGHIJKLMNOP"}},
        {"-ab", {"-AB", "AB"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(piecesOf(c.abbreviation), c.pieces) << c.abbreviation;
    }
}

TEST(PrefixIndexTest, QueriesFindConflictingRules) {
    RecordingRuleServices services;
    PrefixList index;
    AbbreviationPtr test = rule("TEST", "", Abbreviation::CaseIgnore);
    AbbreviationPtr test2 = rule("test2", "", Abbreviation::CaseIgnore);
    AbbreviationPtr longer = rule("test", "", Abbreviation::CaseIgnore);
    EXPECT_EQ(index.abbreviationInConflictWith(*test2), nullptr);  // empty index
    index.addAbbreviationPrefixes(test.get());
    index.addAbbreviationPrefixes(test2.get());
    // test2 reaches TEST among the pieces that are the key's beginning.
    EXPECT_EQ(index.abbreviationInConflictWith(*test2), test.get());
    // te reaches test among the pieces that begin with the key.
    AbbreviationPtr te = rule("te", "", Abbreviation::CaseIgnore);
    EXPECT_EQ(index.abbreviationInConflictWith(*te), test.get());
    // The queried rule itself and disabled rules are never answered.
    test->setStatus(Abbreviation::StatusConflict);
    EXPECT_EQ(index.abbreviationInConflictWith(*te), test2.get());
    test2->setStrikeThrough(true);
    EXPECT_EQ(index.abbreviationInConflictWith(*te), nullptr);
    EXPECT_EQ(index.abbreviationInConflictWith(*test2), nullptr);
    // A key whose first unit matches nothing.
    EXPECT_EQ(index.abbreviationInConflictWith(*rule("zz", "", Abbreviation::CaseIgnore)), nullptr);
    // After the word start of a later piece.
    index.addAbbreviationPrefixes(longer.get());
    EXPECT_EQ(index.abbreviationInConflictWith(*rule("my test", "", Abbreviation::CaseIgnore)),
              longer.get());
    // Abbreviations that agree in their first 16 units are all compared.
    AbbreviationPtr long1 = rule("abcdefghijklmnop-one", "", Abbreviation::CaseIgnore);
    AbbreviationPtr long2 = rule("abcdefghijklmnop-one-two", "", Abbreviation::CaseIgnore);
    index.addAbbreviationPrefixes(long1.get());
    EXPECT_EQ(index.abbreviationInConflictWith(*long2), long1.get());
}

TEST(PrefixIndexTest, AnEditedAbbreviationLeavesNoneOfItsOldPieces) {
    RecordingRuleServices services;
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"ab-cd", "cd"},                                 // its old second piece is its new first
        {"abcdefghijklmnop-one", "abcdefghijklmnopqr"},  // the same first piece
        {"abcdefghijklmnop-one", "abcdefghijklmnop-two"},
        {"short", "abcdefghijklmnop-x y"},
    };
    for (const auto& c : cases) {
        PrefixList index;
        AbbreviationPtr other = rule("zz", "", Abbreviation::CaseIgnore);
        AbbreviationPtr edited = rule(c.before, "", Abbreviation::CaseIgnore);
        index.addAbbreviationPrefixes(other.get());
        index.addAbbreviationPrefixes(edited.get());
        index.abbreviationInConflictWith(*other);  // settles the entries
        edited->setAbbreviation(c.after);
        index.removeAbbreviationPrefixes(edited.get());
        index.addAbbreviationPrefixes(edited.get());
        PrefixList fresh;
        fresh.addAbbreviationPrefixes(other.get());
        fresh.addAbbreviationPrefixes(edited.get());
        EXPECT_EQ(index.description().toStdString(), fresh.description().toStdString()) << c.before;
        index.removeAbbreviationPrefixes(edited.get());
        EXPECT_EQ(index.size(), 1u) << c.before;
    }
}

// Random rules over a small alphabet, so that many conflict; one in five
// is about as long as a piece or longer, so that edits also change
// abbreviations whose first piece does not tell them apart.
QString randomAbbreviation(std::mt19937& random) {
    static const QString alphabet = QStringLiteral("abAB -.c");
    std::uniform_int_distribution<int> length = random() % 5 == 0
                                                    ? std::uniform_int_distribution<int>(14, 20)
                                                    : std::uniform_int_distribution<int>(1, 7);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
    QString text;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
        text.append(alphabet[pick(random)]);
    }
    return text;
}

TEST(PrefixIndexTest, EditedIndexAnswersAsAFreshBuild) {
    RecordingRuleServices services;
    std::mt19937 random(20261214);
    QList<AbbreviationPtr> live;
    QList<AbbreviationPtr> gone;
    PrefixList edited;
    const auto newRule = [&random] {
        AbbreviationPtr made =
            rule(randomAbbreviation(random), "", Abbreviation::CaseIgnore, random() % 2 == 0);
        made->setStatus(random() % 5 == 0 ? Abbreviation::StatusConflict
                                          : Abbreviation::StatusFine);
        return made;
    };
    for (int i = 0; i < 400; ++i) {
        live.append(newRule());
        edited.addAbbreviationPrefixes(live.last().get());
    }
    const auto compare = [&](int round) {
        PrefixList fresh;
        for (const AbbreviationPtr& r : live) {
            fresh.addAbbreviationPrefixes(r.get());
        }
        ASSERT_EQ(edited.size(), fresh.size()) << round;
        int answered = 0;
        for (const AbbreviationPtr& r : live) {
            const Abbreviation* expected = fresh.abbreviationInConflictWith(*r);
            ASSERT_EQ(edited.abbreviationInConflictWith(*r), expected)
                << round << " " << qPrintable(r->abbreviation());
            answered += expected != nullptr ? 1 : 0;
        }
        EXPECT_GT(answered, 0);
    };
    compare(-1);
    std::uniform_int_distribution<int> action(0, 2);
    for (int round = 0; round < 60; ++round) {
        // A handful of edits, then the same answers as a fresh build.
        for (int edit = 0; edit < 15; ++edit) {
            std::uniform_int_distribution<qsizetype> at(0, live.size() - 1);
            switch (action(random)) {
                case 0:
                    live.append(newRule());
                    edited.addAbbreviationPrefixes(live.last().get());
                    break;
                case 1: {
                    const qsizetype i = at(random);
                    edited.removeAbbreviationPrefixes(live[i].get());
                    gone.append(live.takeAt(i));  // kept alive: addresses stay unique
                    break;
                }
                default: {
                    const AbbreviationPtr& changed = live[at(random)];
                    edited.removeAbbreviationPrefixes(changed.get());
                    changed->setAbbreviation(randomAbbreviation(random));
                    edited.addAbbreviationPrefixes(changed.get());
                    break;
                }
            }
        }
        compare(round);
    }
}

TEST(PrefixIndexTest, FirstMergeOnAWorkerAnswersAsAFreshBuild) {
    // Filled rule by rule (the worker sorts), or all at once (the worker
    // cuts the pieces as well, from the abbreviations as they were then).
    for (const bool everyRuleAtOnce : {false, true}) {
        SCOPED_TRACE(everyRuleAtOnce ? "every rule at once" : "rule by rule");
        RecordingRuleServices services;
        std::mt19937 random(20261215);
        QList<AbbreviationPtr> live;
        QList<AbbreviationPtr> gone;
        for (int i = 0; i < 30000; ++i) {
            live.append(
                rule(randomAbbreviation(random), "", Abbreviation::CaseIgnore, random() % 2 == 0));
        }
        // Longer than a piece: removed by the pieces it was indexed under.
        live[11]->setAbbreviation(QStringLiteral("a-very-long-abbreviation.of-many.pieces"));
        const auto filled = [&live, everyRuleAtOnce](PrefixList& index) {
            if (everyRuleAtOnce) {
                index.addEveryRule(live);
                return;
            }
            for (const AbbreviationPtr& r : live) {
                index.addAbbreviationPrefixes(r.get());
            }
        };
        const auto sameAnswers = [&live](PrefixList& index) {
            PrefixList fresh;
            for (const AbbreviationPtr& r : live) {
                fresh.addAbbreviationPrefixes(r.get());
            }
            ASSERT_EQ(index.size(), fresh.size());
            ASSERT_EQ(index.description(), fresh.description());
            for (qsizetype i = 0; i < live.size(); i += 37) {
                ASSERT_EQ(index.abbreviationInConflictWith(*live[i]),
                          fresh.abbreviationInConflictWith(*live[i]))
                    << qPrintable(live[i]->abbreviation());
            }
        };
        // Left to finish: the index answers once the worker is done.
        PrefixList waited;
        filled(waited);
        ASSERT_FALSE(waited.readyForQueries());
        for (int tries = 0; !waited.readyForQueries(); ++tries) {
            ASSERT_LT(tries, 20000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(waited.readyForQueries());
        sameAnswers(waited);
        // Edited while the worker works: each edit waits for it first. A
        // rule's abbreviation may change before its entries are removed (a
        // rule of a set tells its set after the change).
        PrefixList edited;
        filled(edited);
        ASSERT_FALSE(edited.readyForQueries());
        edited.removeAbbreviationPrefixes(live[5].get());
        gone.append(live.takeAt(5));
        live[7]->setAbbreviation(QStringLiteral("ab-c"));
        edited.removeAbbreviationPrefixes(live[7].get());
        edited.addAbbreviationPrefixes(live[7].get());
        live[10]->setAbbreviation(QStringLiteral("x"));
        edited.removeAbbreviationPrefixes(live[10].get());
        edited.addAbbreviationPrefixes(live[10].get());
        live.append(rule(QStringLiteral("b.ab"), "", Abbreviation::CaseIgnore));
        edited.addAbbreviationPrefixes(live.last().get());
        sameAnswers(edited);
        // A query during the work waits for it.
        PrefixList queried;
        filled(queried);
        ASSERT_FALSE(queried.readyForQueries());
        sameAnswers(queried);
    }
}

TEST(PrefixIndexTest, SetKeepsItsIndexUpToDate) {
    RecordingRuleServices services;
    auto set = makeSet("Index");
    AbbreviationPtr sig = addRule(*set, "sig");
    sig->setCaseMeaning(Abbreviation::CaseIgnore);
    AbbreviationPtr probe = rule("signature", "", Abbreviation::CaseIgnore);
    EXPECT_EQ(set->abbreviationInConflictWith(*probe), sig);
    sig->setAbbreviation("zig");  // the rule tells its set
    EXPECT_EQ(set->abbreviationInConflictWith(*probe), nullptr);
    EXPECT_EQ(set->abbreviationInConflictWith(*rule("zigzag", "", Abbreviation::CaseIgnore)), sig);
    set->setSetIsEnabled(false);
    EXPECT_EQ(set->abbreviationInConflictWith(*rule("zigzag", "", Abbreviation::CaseIgnore)),
              nullptr);
}

TEST(PrefixIndexTest, AbbreviationsOfManyNonWordUnitsCostTheirLength) {
    // Every non-word unit starts a piece and a search: the entries walked
    // must grow with the abbreviation's length, not its square.
    RecordingRuleServices services;
    const auto mixed = [](qsizetype n) {
        // Non-word units in an order that repeats no 16-unit piece soon.
        const QString alphabet = QStringLiteral("{}.-/!");
        QString text;
        std::uint32_t state = 7;
        for (qsizetype i = 0; i < n; ++i) {
            state = state * 1103515245u + 12345u;
            text.append(alphabet[(state >> 16) % alphabet.size()]);
        }
        return text;
    };
    const struct {
        const char* name;
        std::function<QString(qsizetype)> make;
    } shapes[] = {
        {"braces", [](qsizetype n) { return QString(n, u'{'); }},
        {"dots", [](qsizetype n) { return QString(n, u'.'); }},
        {"pairs", [](qsizetype n) { return QStringLiteral("{}").repeated(n / 2); }},
        {"mixed", mixed},
    };
    for (const auto& shape : shapes) {
        for (const qsizetype n : {2'000, 8'000}) {
            PrefixList index;
            AbbreviationPtr others[] = {rule("abc"), rule("x.y.z"), rule("{a}")};
            for (const AbbreviationPtr& other : others) {
                index.addAbbreviationPrefixes(other.get());
            }
            AbbreviationPtr added = rule(shape.make(n));
            index.addAbbreviationPrefixes(added.get());
            EXPECT_EQ(index.abbreviationInConflictWith(*added), nullptr) << shape.name << " " << n;
            // Each range is walked once per question, and an entry lies in
            // the ranges of its piece's prefixes only: at most one visit per
            // prefix length and entry, whatever n is.
            EXPECT_LE(index.entriesVisitedByLastQuestion(),
                      static_cast<std::size_t>((PrefixList::pieceLength + 1) * n + 64))
                << shape.name << " " << n;
            // A rule it does conflict with is still found.
            AbbreviationPtr prefix = rule(shape.make(n).left(3));
            index.addAbbreviationPrefixes(prefix.get());
            EXPECT_EQ(index.abbreviationInConflictWith(*added), prefix.get())
                << shape.name << " " << n;
        }
    }
}

TEST(PrefixIndexTest, ARuleIsIndexedOnceUnderEachOfItsPieces) {
    // Thousands of non-word units cut into pieces of 16 mostly give the same
    // piece: the index keeps it once, so adding, asking and removing such a
    // rule costs its length, not that of its entries.
    RecordingRuleServices services;
    const auto distinct = [](const QStringList& pieces) {
        QStringList unique = pieces;
        unique.removeDuplicates();
        return unique.size() == pieces.size();
    };
    for (const QString& text :
         {QString(20'000, u'.'), QString(30'000, u'{'), QStringLiteral("a.").repeated(10'000)}) {
        const QStringList pieces = piecesOf(text);
        EXPECT_TRUE(distinct(pieces));
        EXPECT_LE(pieces.size(), PrefixList::pieceLength + 2);
        PrefixList index;
        AbbreviationPtr others[] = {rule("abc"), rule("x.y.z")};
        for (const AbbreviationPtr& other : others) {
            index.addAbbreviationPrefixes(other.get());
        }
        const std::size_t before = index.size();
        AbbreviationPtr added = rule(text);
        index.addAbbreviationPrefixes(added.get());
        EXPECT_EQ(index.size(), before + static_cast<std::size_t>(pieces.size()));
        EXPECT_EQ(index.abbreviationInConflictWith(*added), nullptr);
        // Each of its (at most 17) pieces' ranges walked once.
        EXPECT_LE(index.entriesVisitedByLastQuestion(),
                  std::size_t{PrefixList::pieceLength + 1} * PrefixList::pieceLength);
        index.removeAbbreviationPrefixes(added.get());
        EXPECT_EQ(index.size(), before);
    }
    // A rule of thousands of different pieces, removed before any question
    // settled its entries, leaves none of them.
    QString mixed;
    for (int i = 0; i < 4'000; ++i) {
        mixed.append(QString::number(i)).append(u'-');
    }
    PrefixList index;
    AbbreviationPtr other = rule("abc");
    AbbreviationPtr many = rule(mixed);
    index.addAbbreviationPrefixes(other.get());
    index.addAbbreviationPrefixes(many.get());
    EXPECT_GT(index.size(), 4'000u);
    index.removeAbbreviationPrefixes(many.get());
    EXPECT_EQ(index.size(), 1u);
    EXPECT_EQ(index.description(), QStringLiteral("(ABC)"));
}

}  // namespace
