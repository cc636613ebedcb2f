#pragma once
// The hidden options read their set through QMOptionSet; this answers that
// interface for a set of the rule model, so the set storage installs its
// Extras set with one line:
//   QMOptions::setExtraSetLookup([] { return extrasOptionSet(SetStorage::extraSet()); });
#include <memory>

#include "foundation/QMOptions.h"
#include "model/AbbreviationSet.h"

// The options view of a set, or nullptr for no set. The set's state and rules
// are read at every question, as the options expect.
std::shared_ptr<QMOptionSet> extrasOptionSet(AbbreviationSetPtr set);
