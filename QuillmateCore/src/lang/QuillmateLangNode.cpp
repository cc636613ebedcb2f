#include "lang/QuillmateLangNode.h"

namespace quillmate {

QuillmatePlatform get_current_platform() noexcept {
    return QuillmatePlatform::this_library;
}

bool QuillmateLangNode::is_supported_for(QuillmatePlatform platform) const {
    return internal::is_known_platform(platform);
}

bool QuillmateLangNode::is_evaluatable(QuillmateLangEvaluationContext&) const {
    return true;
}

QuillmateLangEvaluationResult QuillmateLangNode::evaluate(
    QuillmateLangEvaluationContext& context) const {
    return internal::produce_text(context, unevaluated());
}

QuillmateLangEvaluationResult QuillmateLangNode::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return internal::produce_text(context, unevaluated());
}

namespace internal {

// Keys, delays and form elements need a program that types and shows forms.
bool supports_interaction(QuillmatePlatform platform) noexcept {
    return platform == QuillmatePlatform::without_scripts || platform == QuillmatePlatform::full ||
           platform == QuillmatePlatform::this_library;
}

// A node object with "kind" first; the members follow in insertion order.
boost::json::object node_object(std::string_view kind, std::size_t member_count,
                                const boost::json::storage_ptr& storage) {
    boost::json::object object(storage);
    object.reserve(member_count + 1);
    object.emplace("kind", kind);
    return object;
}

}  // namespace internal

}  // namespace quillmate
