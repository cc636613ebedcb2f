#pragma once
// The first start with no sets at all puts the core's demo set into the
// user's profile, so that typing "sig" somewhere shows what the application
// does. It happens once per profile (the setting "demoSetsInstalled"); a
// user who later deletes every set does not get it back.
#include <QString>

namespace keystroke::shell::DemoSets {

// True when the demo sets were added now; the message names them, and
// invites the user to try one only when `canExpand` (a start that cannot
// watch the keyboard says why on its own).
bool installIfNoSets(QString* message, bool canExpand = true);

}  // namespace keystroke::shell::DemoSets
