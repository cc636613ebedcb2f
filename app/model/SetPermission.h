#pragma once
// The user's side of a set's trust: whether the set editor has anything to
// say about a set, the words it says it in, and the user's decision taken
// for the set as it stands (its expansions now are what the user allowed).
#include <QString>
#include <QStringList>

#include <optional>

#include "model/AbbreviationSet.h"
#include "model/SetTrust.h"

namespace SetPermission {

struct State {
    SetOrigin origin = SetOrigin::imported;
    bool allowed = false;
};

// Nothing for a set made here: there is nothing to decide.
std::optional<State> stateOf(const AbbreviationSet& set);
// Where the set came from, in words that finish "it came from …".
QString originPhrase(SetOrigin origin);
// The line shown on a set whose scripts are held back.
QString heldBackText(SetOrigin origin);
// The expansions of the set's rules, as the permission's digest covers them.
QStringList expansionTexts(const AbbreviationSet& set);
void allow(const AbbreviationSet& set);
void withdraw(const AbbreviationSet& set);

}  // namespace SetPermission
