#pragma once
// A rule's JSON record, as the storage bridge sends it to the core and reads
// it back: the abbreviation without its set's common prefix and suffix, its
// identity and time stamps, its owning set, the expansion either by digest or
// inline (Base64), the effective options, the comment, the rank and whether
// it is struck through.
#include <QJsonObject>

#include "model/Abbreviation.h"

class AbbreviationSet;

namespace RuleJSON {

// The record of the rule. Empty only for a rule the core could not take
// (none at present: every rule gives a record).
QJsonObject toJSONDictionary(const Abbreviation& rule);

// A new rule from a record of the core, owned by the set (which may be
// none). The rule is not marked for saving; content stored by digest is
// loaded when first asked for.
AbbreviationPtr fromJSONDictionary(const QJsonObject& record, AbbreviationSet* set);

}  // namespace RuleJSON
