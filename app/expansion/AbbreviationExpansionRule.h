#pragma once
// The one place where a rule object becomes the expansion processor's
// record: its kind and content (a picture as an attributed string holding
// the image), options, date language, the backspace markers at its start,
// its set's name and identity, and the set's trust through the trust gate.
// Whoever expands a rule (the matcher's output, the nested-rule lookup,
// quick search) makes the record here.
#include "expansion/ExpansionRule.h"

class Abbreviation;
class AbbreviationSet;

namespace AbbreviationExpansionRule {

// The rule's set is `set` when given, else the set that contains the rule.
// Content not loaded yet is fetched (one rule, on the calling thread).
ExpansionRule fromAbbreviation(const Abbreviation& rule, const AbbreviationSet* set = nullptr);

}  // namespace AbbreviationExpansionRule
