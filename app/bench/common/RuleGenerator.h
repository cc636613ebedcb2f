#pragma once
// Rules for the benchmarks of the rule model: sets of literal rules with
// word-like abbreviations (a few with punctuation, some caseless), a
// regular-expression set whose patterns end in a unit or trigger word, and
// typed texts of 64 characters that end in an abbreviation, a regex trigger
// or an ordinary word.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"

namespace bench_rules {

struct GeneratedRules {
    std::vector<AbbreviationSetPtr> sets;  // literal sets, in order
    AbbreviationSetPtr regexSet;
    QList<AbbreviationPtr> literal;        // every literal rule, set by set
    QList<AbbreviationPtr> regex;
    QStringList typed;                     // 64-character typed texts
};

// Installs quiet services (no core, no saving) once per process.
void installBenchServices();

GeneratedRules generateRules(int setCount, int rulesPerSet, int regexCount, int typedCount,
                             unsigned seed = 2026);

// A random word of lower-case letters.
QString randomWord(unsigned& state, int minimum, int maximum);

}  // namespace bench_rules
