#include "expansion/QuillmateExpansionFacade.h"

#include <boost/json.hpp>

#include "json/QuillmateJSONEvaluationContext.h"
#include "lang/QuillmateLangEvaluate.h"
#include "lang/QuillmateLangFragments.h"
#include "lang/QuillmateLangParser.h"
#include "lang/QuillmateLangVariables.h"
#include "model/QuillmateModelVariables.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

QuillmateExpansionResult input_result(std::string_view input) {
    QuillmateExpansionResult result;
    result.prefix_length = input.size();
    return result;
}

}  // namespace

bool contains_quillmate_lang(std::string_view text) {
    return string_contains_quillmate_lang(text);
}

QuillmateExpansionEngine::QuillmateExpansionEngine(QuillmateExpansionEnvironment environment)
    : environment_(std::move(environment)) {}

QuillmateExpansionEngine::OperationScope::OperationScope(QuillmateExpansionEngine& engine)
    : engine_(engine) {
    if (engine_.operation_depth_++ == 0)
        engine_.evaluation_budget_ = QuillmateRegexBudget(regex_evaluation_allowance);
}

QuillmateExpansionEngine::OperationScope::~OperationScope() {
    --engine_.operation_depth_;
}

QuillmateExpansionModel& QuillmateExpansionEngine::expansion_model() {
    if (environment_.expansion_model == nullptr)
        environment_.expansion_model = &environment_.provide_expansion_model();
    return *environment_.expansion_model;
}

QuillmateLangEvaluationContext QuillmateExpansionEngine::make_context(
    const QuillmateUUID& rule_uuid, const QuillmateApplicationID& application_id, bool preview) {
    QuillmateLangEvaluationContext context =
        make_evaluation_context(*environment_.model, rule_uuid, application_id);
    context.preview = preview;
    context.nested_lookup = this;
    return context;
}

void QuillmateExpansionEngine::write_back_variables(const QuillmateLangEvaluationContext& context) {
    const QuillmateLangVariables variables = updated_variables_for_persistence(context);
    if (variables.empty())
        return;
    // The records are written now, on this host, whatever the caller's
    // context JSON claims.
    const TimeStamp now = environment_.now ? environment_.now() : current_time_stamp();
    const QuillmateUUID host = environment_.local_host_uuid.get().is_nil()
                                   ? environment_.model->host_uuid
                                   : environment_.local_host_uuid;
    upsert_persistent_variables(*environment_.model, variables, now, host);
}

QuillmateExpansionResult QuillmateExpansionEngine::expand_abbreviation(
    std::string_view input, const QuillmateApplicationID& application_id,
    std::string_view rule_uuid_text, bool preview) {
    const OperationScope operation(*this);
    QuillmateExpansionResult result = input_result(input);
    if (!environment_.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        result.expansion = not_initialized_message;
        return result;
    }
    const auto parsed_uuid = parse_record_uuid("rule", rule_uuid_text);
    if (!parsed_uuid) {
        QM_LOG_ERROR("{}", parsed_uuid.error().message);
        result.expansion = parsed_uuid.error().message;
        return result;
    }
    if (!internal::is_valid_utf8(input)) {
        QM_LOG_WARN("invalid UTF8 input of {} bytes", input.size());
        result.expansion = "invalid UTF8 input";
        return result;
    }
    const QuillmateUUID rule_uuid = *parsed_uuid;
    QuillmateLangEvaluationContext context = make_context(rule_uuid, application_id, preview);
    result = expand_abbreviation(input, context);
    if (!rule_uuid.get().is_nil()) {
        result.evaluation_context_uuid = context.uuid;
        keep_evaluation_context(*environment_.evaluation_contexts, std::move(context));
    }
    return result;
}

QuillmateExpansionResult QuillmateExpansionEngine::expand_abbreviation(
    std::string_view input, QuillmateLangEvaluationContext& context) {
    const OperationScope operation(*this);
    QuillmateExpansionResult result = input_result(input);
    if (context.rule_uuid.get().is_nil()) {
        result.expansion = input;
        return result;
    }
    context.nested_lookup = this;
    result = perform_expansion(*environment_.model, expansion_model(), context, std::string{input},
                               QuillmateLiteralNotFound::keep_input, evaluation_budget());
    if (!context.preview)
        write_back_variables(context);
    // Only an expansion that took place for real counts, under its rule's own
    // version: a preview is not typed into anything.
    if (result.performed && !context.preview && !time_stamp_is_nil(result.rule_timestamp) &&
        environment_.count_expansion)
        environment_.count_expansion(context, result.rule_uuid, result.rule_timestamp);
    result.evaluation_context_uuid = context.uuid;
    return result;
}

QuillmateUUID QuillmateExpansionEngine::find_abbreviation(
    std::string_view typed_text, const QuillmateApplicationID& application_id) {
    if (!environment_.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return {};
    }
    if (!internal::is_valid_utf8(typed_text)) {
        QM_LOG_WARN("invalid UTF8 input of {} bytes", typed_text.size());
        return {};
    }
    // Inside an expansion or evaluation (a nested abbreviation) the lookup's
    // budget ends no later than the operation's.
    QuillmateRegexBudget budget(regex_lookup_allowance, evaluation_budget());
    return find_expansion(*environment_.model, expansion_model(), std::string{typed_text},
                          application_id, budget);
}

QuillmateExpansionResult QuillmateExpansionEngine::find_and_expand_abbreviation(
    std::string_view input, const QuillmateApplicationID& application_id, bool preview) {
    const OperationScope operation(*this);
    QuillmateExpansionResult result = input_result(input);
    if (!environment_.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        result.expansion = input;
        return result;
    }
    const QuillmateUUID uuid = find_abbreviation(input, application_id);
    // No rule: the input stays, and no context (with a copy of every
    // persistent variable) is made for nothing.
    if (uuid.get().is_nil()) {
        result.expansion = input;
        return result;
    }
    QuillmateLangEvaluationContext context = make_context(uuid, application_id, preview);
    result = expand_abbreviation(input, context);
    result.evaluation_context_uuid = context.uuid;
    keep_evaluation_context(*environment_.evaluation_contexts, std::move(context));
    return result;
}

QuillmateExpansionResult QuillmateExpansionEngine::expand_nested(
    std::string_view abbreviation, QuillmateLangEvaluationContext& context) {
    QuillmateExpansionResult result = input_result(abbreviation);
    result.expansion = abbreviation;
    if (context.rule_uuid.get().is_nil())
        return result;
    // The marker pushes the rule before calling, so the stack holds the
    // depth including this rule.
    if (context.nested_rule_stack.size() > max_nesting_depth) {
        QM_LOG_WARN("nested abbreviations deeper than {}, QuillmateRule {} left unexpanded",
                    max_nesting_depth, uuid_to_string(context.rule_uuid));
        return result;
    }
    context.nested_lookup = this;
    return perform_expansion(*environment_.model, expansion_model(), context,
                             std::string{abbreviation}, QuillmateLiteralNotFound::replace_input,
                             evaluation_budget());
}

QuillmateLangNestedExpansion QuillmateExpansionEngine::expand_nested_abbreviation(
    std::string_view typed_text, QuillmateLangEvaluationContext& context) {
    QuillmateExpansionResult result = expand_nested(typed_text, context);
    return {std::move(result.expansion), result.prefix_length, result.suffix_length};
}

QuillmateLangEvaluationResult QuillmateExpansionEngine::evaluate(
    std::string_view text, const QuillmateApplicationID& application_id,
    std::string_view context_json, bool preview) {
    const OperationScope operation(*this);
    QuillmateLangEvaluationResult result;
    if (!environment_.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        result.text = not_initialized_message;
        return result;
    }
    if (!internal::is_valid_utf8(text)) {
        QM_LOG_ERROR("invalid QuillmateLang input JSON: invalid UTF8 input encoding");
        result.text = "invalid UTF8 QuillmateLang input encoding";
        return result;
    }
    if (!internal::is_valid_utf8(context_json)) {
        QM_LOG_ERROR(
            "invalid QuillmateLangEvaluationContext input JSON: invalid UTF8 input encoding");
        result.text = "invalid UTF8 QuillmateLangEvaluationContext input encoding";
        return result;
    }
    const QuillmateLangNodePtr tree =
        compile_quillmate_lang(delete_non_expanding_line_breaks(text), get_current_platform());
    QuillmateLangEvaluationContext context = make_context(QuillmateUUID{}, application_id, preview);
    if (!context_json.empty()) {
        boost::json::storage_ptr storage =
            boost::json::make_shared_resource<boost::json::monotonic_resource>(1024);
        const boost::json::value document =
            parse_evaluation_context_json_string(context_json, storage);
        const std::string check = verify_evaluation_context_json_value(document, "");
        if (!check.empty()) {
            QM_LOG_ERROR("evaluation context verification failed:\n{}", check);
            result.text = check;
            return result;
        }
        if (auto read =
                evaluation_context_from_json_value(document, *environment_.model->string_pool)) {
            if (read->uuid.get().is_nil())
                read->uuid = context.uuid;
            context = std::move(*read);
            context.unevaluated_positions.clear();
            context.unevaluated_grapheme_positions.clear();
            context.unevaluated_interactive_count = 0;
            context.input_pending = false;
        }
    }
    context.preview = preview;
    context.nested_lookup = this;
    result.text = evaluate_quillmate_lang(*tree, context).text;
    if (!preview)
        write_back_variables(context);
    result.context_uuid = context.uuid;
    upsert_evaluation_context(*environment_.evaluation_contexts, std::move(context));
    return result;
}

bool QuillmateExpansionEngine::save_context_variables(std::string_view context_uuid_text,
                                                      bool flush,
                                                      const QuillmateContextSaveHooks& hooks) {
    if (!environment_.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return false;
    }
    if (hooks.demo) {
        QM_LOG_WARN("QuillmateCore in demo mode");
        return false;
    }
    if (!string_is_uuid(context_uuid_text)) {
        QM_LOG_ERROR("evaluation context UUID {} is malformed", context_uuid_text);
        return false;
    }
    std::unique_lock<std::mutex> lock;
    if (hooks.mutex)
        lock = std::unique_lock<std::mutex>(*hooks.mutex);
    if (environment_.evaluation_contexts->empty()) {
        QM_LOG_WARN("no evaluation contexts available");
        return false;
    }
    const QuillmateLangEvaluationContext* context = find_evaluation_context(
        *environment_.evaluation_contexts, uuid_from_string(context_uuid_text));
    if (!context) {
        QM_LOG_WARN("evaluation context {} not found", context_uuid_text);
        return false;
    }
    bool saved = true;
    if (!context->preview && !context->updated_variables.empty()) {
        QM_LOG_INFO("saving {} updated variables from evaluation context {}",
                    context->updated_variables.size(), context_uuid_text);
        write_back_variables(*context);
        const auto time_text = [&] {
            return hooks.failure_time_text ? hooks.failure_time_text() : std::string{};
        };
        if (hooks.save_to_local && !hooks.save_to_local()) {
            QM_LOG_ERROR("the local model could not be saved: {}", time_text());
            saved = false;
        }
        if (hooks.save_to_synced && !hooks.save_to_synced()) {
            QM_LOG_ERROR("the synced model could not be saved: {}", time_text());
            saved = false;
        }
    }
    if (flush && !context->rule_uuid.get().is_nil() && !time_stamp_is_nil(context->timestamp) &&
        hooks.flush_expansion_stats)
        hooks.flush_expansion_stats();
    return saved;
}

}  // namespace quillmate
