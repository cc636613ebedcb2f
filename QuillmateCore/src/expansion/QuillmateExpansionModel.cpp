#include "expansion/QuillmateExpansionModel.h"

namespace quillmate {

// The engine's tables arrive with the expansion model's own build; until then
// the context holds an empty view and matching finds nothing.
QuillmateExpansionModel make_expansion_model(const QuillmateModel&) { return {}; }

void log_expansion_model_stats(const QuillmateExpansionModel&) {}

}  // namespace quillmate
