#pragma once
// Puts the storage bridge behind the rule and set objects' services: this
// host's UUID, UUIDs derived from keys, expansion data stored and read by
// digest, and tombstones for rules removed from a set. With `saveSets`, a
// set's save request stores the set and its marked rules at once (the set
// list installs its debounced save over it). The other services stay as they
// were installed.
#include "model/RuleModelServices.h"

namespace StorageBridgeServices {

struct Options {
    bool saveSets = false;
};

// The current services with the bridge's versions filled in.
RuleModelServices bridgeServices(const Options& options = {});
// Installs them.
void installStorageBridge(const Options& options = {});

}  // namespace StorageBridgeServices
