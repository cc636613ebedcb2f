#pragma once
// The first start of a new profile puts the core's demo set into it, so
// that typing "sig" somewhere shows what the application does. A profile is
// new only when the core finds its database sound and holding no set and no
// rule, read through its tables themselves: a damaged or unproven file, or
// one that cannot be used now, never gets them. It happens once per profile
// (the setting "demoSetsInstalled"); a user who later deletes every set
// does not get it back.
#include <QString>

namespace keystroke::shell::DemoSets {

// True when the demo sets were added now; the message names them, and
// invites the user to try one only when `canExpand` (a start that cannot
// watch the keyboard says why on its own).
bool installIfNoSets(QString* message, bool canExpand = true);

}  // namespace keystroke::shell::DemoSets
