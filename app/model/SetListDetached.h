#pragma once
// While one lives on a thread, the sets and rules that thread builds belong
// to no set list yet: the set list's services answer there as without a set
// list (no preceding sets, nothing announced, invalidated or scheduled, an
// external set ID made without looking at the list); the core's and the
// others stay as installed. A reader builds a set on a worker thread under
// one, so that it never touches the set list, whose state (caches, timers,
// pending saves) the main thread owns: placing the set into the list on the
// main thread announces, checks and saves it there.
#include <memory>

#include "model/RuleModelServices.h"

class SetListDetached {
  public:
    SetListDetached();
    ~SetListDetached();
    SetListDetached(const SetListDetached&) = delete;
    SetListDetached& operator=(const SetListDetached&) = delete;

  private:
    std::unique_ptr<RuleModelServices> services_;
    const RuleModelServices* outer_ = nullptr;
};
