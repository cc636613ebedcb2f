#include "expansion/QuillmateExpansionCaches.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>

#include "json/QuillmateJSONEvaluationContext.h"
#include "model/QuillmateUUIDs.h"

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

void keep_evaluation_context(QuillmateEvaluationContextRing& ring,
                             QuillmateLangEvaluationContext context) {
    context.nested_lookup = nullptr;
    ring.push_back(std::move(context));
}

void upsert_evaluation_context(QuillmateEvaluationContextRing& ring,
                               QuillmateLangEvaluationContext context) {
    context.nested_lookup = nullptr;
    if (QuillmateLangEvaluationContext* kept = find_evaluation_context(ring, context.uuid)) {
        *kept = std::move(context);
        return;
    }
    ring.push_back(std::move(context));
}

QuillmateLangEvaluationContext* find_evaluation_context(QuillmateEvaluationContextRing& ring,
                                                        const QuillmateUUID& uuid) {
    for (QuillmateLangEvaluationContext& context : ring) {
        if (context.uuid == uuid)
            return &context;
    }
    return nullptr;
}

std::string evaluation_context_json(const QuillmateLangEvaluationContext& context) {
    boost::json::storage_ptr storage =
        boost::json::make_shared_resource<boost::json::monotonic_resource>(1024);
    return boost::json::serialize(evaluation_context_to_json_value(context, storage));
}

std::string create_evaluation_context(const QuillmateModel& model,
                                      QuillmateEvaluationContextRing& ring,
                                      const QuillmateApplicationID& application_id,
                                      std::string_view rule_uuid_text) {
    QuillmateLangEvaluationContext context =
        make_evaluation_context(model, uuid_from_string(rule_uuid_text), application_id);
    // Written before the move into the ring: the JSON is what the caller
    // continues from.
    std::string json = evaluation_context_json(context);
    keep_evaluation_context(ring, std::move(context));
    return json;
}

std::optional<std::string> get_evaluation_context(QuillmateEvaluationContextRing& ring,
                                                  std::string_view context_uuid_text) {
    const QuillmateUUID uuid = uuid_from_string(context_uuid_text);
    if (uuid.get().is_nil())
        return std::nullopt;
    if (const QuillmateLangEvaluationContext* context = find_evaluation_context(ring, uuid))
        return evaluation_context_json(*context);
    return std::nullopt;
}

}  // namespace quillmate
