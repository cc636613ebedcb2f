#pragma once
// The candidates the matcher asks on every terminating keystroke, in a form
// that finds the few rules whose abbreviation can end the typed text: the
// literal rules sorted by suffix hash (binary search on the hash of the
// typed text's last three, two or one upper-cased units), and the
// regular-expression rules in their order, grouped by the last letter or
// digit every match of their pattern must end with, so that a keystroke
// tries only the patterns that can match.
//
// An index is never changed once built: the matcher replaces it as a whole
// when sets change. Matching records the match length on the rules, so it
// runs on the main thread like every rule change.
#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "model/Abbreviation.h"

class RuleMatchIndex {
  public:
    // The literal and the regular-expression candidates, each in the order
    // of their sets and rules (the order decides between equal matches).
    static std::shared_ptr<const RuleMatchIndex> build(const QList<AbbreviationPtr>& literalRules,
                                                       const QList<AbbreviationPtr>& regexRules);

    // The literal rule whose abbreviation ends the typed text, longest match
    // first; tried under the hash of the last three units, then two, then one.
    AbbreviationPtr findLiteral(const QString& typed) const;
    // The literal rules with that suffix hash whose abbreviation ends the
    // text: the longest match, the earlier rule on equal length.
    AbbreviationPtr findLiteralWithSuffix(const QString& typed, std::uint64_t hash) const;
    // The first regular-expression rule, in order, whose pattern matches the
    // end of the typed text.
    AbbreviationPtr findRegex(const QString& typed) const;
    // A literal match, else a regular-expression match.
    AbbreviationPtr find(const QString& typed) const;

    qsizetype literalCount() const { return literal_.size(); }
    qsizetype regexCount() const { return static_cast<qsizetype>(regex_.size()); }

  private:
    // The last units of a literal rule's upper-cased abbreviation, kept in
    // the index so that most candidates are turned down without touching
    // the rule: a rule can only match when the upper-cased typed text ends
    // with its upper-cased abbreviation.
    static constexpr int tailLength = 8;
    struct LiteralTail {
        std::array<char16_t, tailLength> units{};  // the last units, right-aligned
        std::uint32_t length = 0;                   // of the whole upper-cased abbreviation
        // An ASCII abbreviation that must begin a word (its first unit is a
        // word character): its length, else 0.
        std::uint32_t wordStartLength = 0;
    };
    static LiteralTail tailOf(const Abbreviation& rule);
    struct Range {
        std::uint32_t start = 0;
        std::uint32_t count = 0;
    };
    AbbreviationPtr findWithHash(const QString& typed, const QString& upperTail,
                                 std::uint64_t hash) const;

    struct RegexCandidate {
        AbbreviationPtr rule;
        QString upperTail;  // ASCII, upper-cased; empty: always tried
    };
    QList<AbbreviationPtr> literal_;            // in the order given
    std::vector<LiteralTail> literalTails_;     // the same order
    std::vector<std::uint32_t> hashOrder_;      // positions by ascending suffix hash, stable
    boost::unordered_flat_map<std::uint64_t, Range> rangeOfHash_;
    std::vector<RegexCandidate> regex_;
    std::vector<std::uint32_t> alwaysTried_;                  // indexes into regex_
    std::array<std::vector<std::uint32_t>, 128> byLastUnit_;  // by upper-cased ASCII unit
};
