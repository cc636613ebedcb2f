// Markers that only the program inserting the text can carry out (cursor,
// paste, keys, delays, inline scripts, assets): both passes give the marker
// text back and record where it stands. Code bundles are transparent.
#include "lang/QuillmateLangNodes.h"

namespace quillmate::internal {

QuillmateLangEvaluationResult QuillmateCursorPosition::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, std::string(marker));
}

QuillmateLangEvaluationResult QuillmateCursorPosition::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, std::string(marker));
}

QuillmateLangEvaluationResult QuillmatePasteClipboard::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, std::string(marker));
}

QuillmateLangEvaluationResult QuillmatePasteClipboard::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, std::string(marker));
}

QuillmateLangEvaluationResult QuillmateKeyStroke::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, text_);
}

QuillmateLangEvaluationResult QuillmateKeyStroke::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, text_);
}

QuillmateLangEvaluationResult QuillmateDelay::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, text_);
}

QuillmateLangEvaluationResult QuillmateDelay::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, text_);
}

// A preview runs nothing with side effects.
bool QuillmateInlineScript::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return !context.preview;
}

QuillmateLangEvaluationResult QuillmateInlineScript::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, unevaluated());
}

QuillmateLangEvaluationResult QuillmateInlineScript::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, unevaluated());
}

bool QuillmateAssetInclude::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return !context.preview;
}

QuillmateLangEvaluationResult QuillmateAssetInclude::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, unevaluated());
}

QuillmateLangEvaluationResult QuillmateAssetInclude::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return emit_marker(context, unevaluated());
}

bool QuillmateLangCodeBundle::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return inner_->is_evaluatable(context);
}

QuillmateLangEvaluationResult QuillmateLangCodeBundle::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return inner_->evaluate(context);
}

QuillmateLangEvaluationResult QuillmateLangCodeBundle::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return inner_->evaluate_initializations(context);
}

}  // namespace quillmate::internal
