#pragma once
// Cutting a smaller model out of a model for a set of UUIDs, and the access
// tests that decide which records take part in synchronisation. Results are
// new models sharing the source's string pool; the source is not changed.
#include "model/QuillmateModelUUIDSet.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// Sets and subscriptions are synced unless marked local; variables only when
// marked synced. The model is not consulted.
bool set_is_synced(const QuillmateModel& model, const QuillmateSet& set);
bool subscription_is_synced(const QuillmateModel& model,
                            const QuillmateSetSubscription& subscription);
bool variable_is_synced(const QuillmateModel& model, const QuillmateVariable& variable);

// What a synced directory receives: the rules whose UUID, set UUID or host
// UUID is in `uuids`, except the rules of local sets; their sets and the sets
// named or owned through `uuids` unless local; every subscription not local;
// every synced variable; every data extension except those of local sets and
// their rules; the statistics of the kept rules; the hosts all of these name;
// the expansion data of the kept rules.
QuillmateModel model_filter_synced_data(const QuillmateModel& model, const QuillmateUUIDSet& uuids);

// The records asked for by UUID (or owned by a host in `uuids`) and what they
// need to be understood: the sets of kept rules, subscriptions to those
// sets, the hosts named, the expansion data of kept rules. With `uuids`
// empty or holding the model's own host, the whole model.
QuillmateModel model_filter_by_uuid(const QuillmateModel& model, const QuillmateUUIDSet& uuids);

}  // namespace quillmate
