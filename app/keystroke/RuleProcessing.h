#pragma once
// The expansion of a matched rule as the running program makes it: through
// the rule object, which has the expansion processor evaluate the markers
// and then carries the typed case over (rules with the case rule "apply")
// and follows Caps Lock (unless the user turned on `ignoreCapsLock`).
#include <QString>

#include <functional>

#include "foundation/text/AttributedString.h"
#include "keystroke/ExpansionOutput.h"

class Abbreviation;
struct ExpansionRule;

namespace keystroke {

// Processes `rule` (the output's copy of `abbreviation`) for the typed
// pattern, with the output options the processor recorded.
ProcessedExpansion processAbbreviation(const Abbreviation& abbreviation, const ExpansionRule& rule,
                                       const QString& pattern);

// The rule model's processing step: the expansion processor over the rule
// being output when it is that rule, else over a copy made from the rule.
AttributedString processRuleExpansion(const Abbreviation& abbreviation, const QString& typed);

// Installs the rule objects' services of the keystroke road: processing
// through the expansion processor, the capture groups of regular
// expressions, the typed text without modifier marks, and the given Caps
// Lock state and quick search text (empty: never on, no text).
void installRuleProcessing(std::function<bool()> capsLockOn,
                           std::function<QString()> quickSearchText);
// Whether the rule objects process through the expansion processor; until
// then an expansion is processed without case adaptation.
bool ruleProcessingInstalled();

}  // namespace keystroke
