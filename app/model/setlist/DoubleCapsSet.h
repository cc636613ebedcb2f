#pragma once
// The predefined set "DOuble CAps" that a first start installs beside the
// demo set: corrections of common words typed with two capitals at the start
// ("THe" becomes "The"). Each rule matches the exact case, so that a word
// typed in capitals on purpose ("THE") is left alone, and expands at the end
// of the word.
#include <QString>

#include "model/AbbreviationSet.h"

namespace DoubleCapsSet {

extern const QString name;  // "DOuble CAps"
// The set's identity, the same on every host (its rules' identities derive
// from it and their abbreviations).
extern const QString setUuid;

// A new set object holding the corrections, enabled, not stored yet; the
// rules carry their fixed identities.
AbbreviationSetPtr make();

// Stores the set with its rules in the core (a first start, before the set
// list loads); false when the core refused it.
bool installInCore();

}  // namespace DoubleCapsSet
