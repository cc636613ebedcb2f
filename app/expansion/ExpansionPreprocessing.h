#pragma once
// Preprocessing scripts: an expansion that begins with "{--AppleScript}\n" or
// "{--JavaScript}\n" and holds the terminator "\n{--}\n" carries a script
// that computes replacements (pairs of key and value) for the rest of the
// text. A JavaScript runs in the JavaScript helper (JavaScriptScripts); its
// value is read as the pairs. AppleScript has no runner on this system: its
// script part is removed and the user told why, never silently. A set the
// user has not allowed never runs one either; its script part is removed
// the same way.
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

class ExpansionProcessor;

namespace ExpansionPreprocessing {

struct Script {
    QString language;  // "AppleScript" or "JavaScript"
    QString script;    // up to and including the terminator's first line feed
    qsizetype end = 0; // where the rest of the expansion begins
};

bool expansionHasPreprocessingScript(const QString& text);
std::optional<Script> preprocessingScriptIn(const QString& text);

using Replacements = QList<QPair<QString, QString>>;
// Runs a script over the rest of the text and answers its pairs; nothing
// when it gives no result. Installed (tests), it runs every language in
// place of the JavaScript helper.
using Runner = std::function<std::optional<Replacements>(const Script& script, const QString& rest)>;
void setRunner(Runner runner);

// A script's pairs run on the main thread, before any time-out can stop
// them: only this many are taken, and the text may not grow past this many
// characters (a few pairs that each double it would otherwise take all
// memory).
constexpr qsizetype kMaxReplacementPairs = 10'000;
constexpr qsizetype kMaxReplacedTextLength = 1024 * 1024;

struct ReplacementOutcome {
    qsizetype pairsLeftOut = 0;       // beyond kMaxReplacementPairs
    bool stoppedAtTextLength = false; // later keys not replaced
};

// Replaces every occurrence of each key by its value, in order; a later
// equal key wins; empty keys are skipped (they would match everywhere).
// Time grows with the pairs taken, not with their square.
ReplacementOutcome applyReplacements(QString& text, const Replacements& pairs);

// Cuts the script out of the text and, when a runner and the expansion's
// trust allow, runs it and applies its replacements; otherwise tells the
// user that the script part was removed.
void preprocessExpansionWithScript(ExpansionProcessor& processor, QString& text);

}  // namespace ExpansionPreprocessing
