#pragma once
// Regular expressions of the include functions: ICU syntax with Unicode word
// boundaries, and a time limit on every search, because rules come from
// other people's sets and a pattern that backtracks for ever must not hang
// the keyboard. A search that runs out of time counts as no match.
#include <QList>
#include <QString>

#include <optional>

namespace IncludeRegex {

struct Range {
    qsizetype start = 0;
    qsizetype length = 0;
};

// The time limit of each search, in ICU's match-step units (about 45 ms on
// the machines we measured for 200; see RegexMatcher::setTimeLimit).
inline constexpr int timeLimit = 200;

// The non-empty matches of the pattern, left to right, each search starting
// where the last match ended; the first empty match ends the list. An
// invalid pattern or a search out of time gives what was found before it
// (nothing for an invalid pattern); `timedOut` tells which.
QList<Range> matchRanges(const QString& pattern, const QString& text, bool* timedOut = nullptr);

struct Replacement {
    Range range;
    QString text;
};
// What replacing every match by the ICU template ($1, \$) changes, in text
// order; nothing when the pattern is invalid or a search ran out of time (the
// reason is logged), so the text stays as it is.
QList<Replacement> replacements(const QString& text, const QString& pattern,
                                const QString& replacementTemplate);

}  // namespace IncludeRegex
