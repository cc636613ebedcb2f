#pragma once
// The two-pass evaluation of a compiled template: the full evaluation when
// every node can produce its final text, else the initialization pass that
// gives markers back and gathers the input form.
#include "lang/QuillmateLangEvaluationContext.h"
#include "lang/QuillmateLangNode.h"

namespace quillmate {

// Runs exactly one pass over the tree and then recomputes the context's
// grapheme ranges from its byte ranges against the result's text (empty
// ranges left out). No template text makes a node throw: nodes report their
// failures in the text they produce (a calculation gives its message, see
// QuillmateLangCalculation.h). Running out of memory can still raise
// std::bad_alloc; nothing here catches it, so it reaches the caller.
QuillmateLangEvaluationResult evaluate_quillmate_lang(const QuillmateLangNode& root,
                                                      QuillmateLangEvaluationContext& context);

}  // namespace quillmate
