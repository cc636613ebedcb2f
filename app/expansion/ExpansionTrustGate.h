#pragma once
// Where rules meet the trust of their sets: whoever turns a rule into an
// ExpansionRule (the matched rule, and every rule the nested-rule lookup
// answers) passes it through here, so that a rule of a set the user has not
// allowed expands with scripts, preprocessing, executable items, /Url and
// file and address markers off.
#include "expansion/ExpansionRule.h"

namespace ExpansionTrustGate {

// Sets `trusted` from the set's origin and the user's permission.
void applyTrust(ExpansionRule& rule);
inline ExpansionRule withTrust(ExpansionRule rule) {
    applyTrust(rule);
    return rule;
}

}  // namespace ExpansionTrustGate
