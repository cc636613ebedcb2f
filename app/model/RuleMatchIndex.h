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

    qsizetype literalCount() const { return static_cast<qsizetype>(literal_.size()); }
    qsizetype regexCount() const { return static_cast<qsizetype>(regex_.size()); }

  private:
    struct RegexCandidate {
        AbbreviationPtr rule;
        QString upperTail;  // ASCII, upper-cased; empty: always tried
    };
    std::vector<AbbreviationPtr> literal_;      // ascending suffix hash, stable
    std::vector<std::uint64_t> literalHashes_;  // the same order
    std::vector<RegexCandidate> regex_;
    std::vector<std::uint32_t> alwaysTried_;                  // indexes into regex_
    std::array<std::vector<std::uint32_t>, 128> byLastUnit_;  // by upper-cased ASCII unit
};
