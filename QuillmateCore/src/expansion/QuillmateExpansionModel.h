#pragma once
// The matching view of one loaded model: per application, the state of every
// rule and the tables typed text is matched against. A changed model means a
// new expansion model; nothing here is updated in place.
#include "model/QuillmateRecords.h"

namespace quillmate {

// Filled by the expansion engine; the context only builds, moves and logs it.
struct QuillmateExpansionModel {};

// The expansion model of a model.
QuillmateExpansionModel make_expansion_model(const QuillmateModel& model);

// One info line with the expansion model's counts.
void log_expansion_model_stats(const QuillmateExpansionModel& expansion_model);

}  // namespace quillmate
