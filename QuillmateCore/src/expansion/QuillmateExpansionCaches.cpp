#include "expansion/QuillmateExpansionCaches.h"

namespace quillmate {

std::string make_request_key(std::initializer_list<std::string_view> arguments) {
    std::string key;
    for (const std::string_view argument : arguments) {
        key += std::to_string(argument.size());
        key += ':';
        key += argument;
    }
    return key;
}

void keep_evaluation_context(QuillmateExpansionCaches& caches,
                             QuillmateLangEvaluationContext context) {
    context.nested_lookup = nullptr;
    caches.evaluation_contexts.push_back(std::move(context));
}

void upsert_evaluation_context(QuillmateExpansionCaches& caches,
                               QuillmateLangEvaluationContext context) {
    context.nested_lookup = nullptr;
    if (QuillmateLangEvaluationContext* kept = find_evaluation_context(caches, context.uuid)) {
        *kept = std::move(context);
        return;
    }
    caches.evaluation_contexts.push_back(std::move(context));
}

QuillmateLangEvaluationContext* find_evaluation_context(QuillmateExpansionCaches& caches,
                                                        const QuillmateUUID& uuid) {
    for (QuillmateLangEvaluationContext& context : caches.evaluation_contexts) {
        if (context.uuid == uuid)
            return &context;
    }
    return nullptr;
}

}  // namespace quillmate
