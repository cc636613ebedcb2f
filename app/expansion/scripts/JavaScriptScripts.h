#pragma once
// JavaScript for expansions: {/JavaScript …} markers and "{--JavaScript}"
// preprocessing scripts.
//
// A script runs in the helper program quillmate-js (app/tools), a child
// process of its own as the other languages' interpreters are, under the
// `shellScriptTimeout`, with the script and the values exported to scripts
// (the same ones a /Shell script finds in its environment) on its standard
// input, and its answer on standard output. The helper is started before it
// is needed (JavaScriptHelpers), so that a script costs little more than a
// shell command. The helper embeds
// Qt's ECMAScript engine without file, process or network functions,
// interrupts it at the time-out and limits its own memory; the program
// kills it a moment after the time-out should the interrupt not take. So
// the program never loads the engine, and a runaway script cannot take the
// program's memory or time.
//
// In a script, `environment.Quillmate_abbreviation` (and every other
// exported value, by name) reads the expansion's values; `console.log`
// writes to the program's log at debug level. A preprocessing script reads
// the rest of the expansion as `expansion`.
#include <QString>

#include <optional>

#include "expansion/ExpansionPreprocessing.h"
#include "expansion/ExpansionText.h"

class ExpansionProcessor;

namespace JavaScriptScripts {

// The helper beside the program's binary, unless set (tests, benchmarks).
QString helperPath();
void setHelperPath(const QString& path);
bool helperAvailable();

// What replaces a {/JavaScript …} marker: the script's value as text; the
// empty text when it has none, throws or is stopped at its time-out;
// "cannot run <name> script" when it cannot run or runs out of memory.
ExpansionText markerResult(ExpansionProcessor& processor, const QString& markerName, const QString& script);

// A preprocessing script's replacements; nothing when it gave no result
// (an error, the time-out, no helper). The helper reads no more than
// ExpansionPreprocessing::kMaxReplacementPairs of the pairs the script gave
// (in its own process, while the program waits for its answer), and tells
// how many it gave in all: `pairsGiven` takes that count.
std::optional<ExpansionPreprocessing::Replacements> preprocessingReplacements(
    ExpansionProcessor& processor, const ExpansionPreprocessing::Script& script,
    const QString& rest, qsizetype* pairsGiven = nullptr);

}  // namespace JavaScriptScripts
