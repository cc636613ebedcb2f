#include "context/QuillmateContextExpansion.h"

#include "context/QuillmateContext.h"
#include "context/QuillmateContextDumps.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextStats.h"
#include "context/QuillmateContextSync.h"
#include "db/QuillmateDBBlobsRead.h"
#include "expansion/QuillmateExpansionCaches.h"
#include "expansion/QuillmateExpansionFacade.h"
#include "expansion/QuillmateExpansionFind.h"
#include "model/QuillmateUUIDs.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

// The engine over the context as it stands now. It is cheap to make, so each
// call makes its own and the initialised flag is read once per call.
QuillmateExpansionEngine context_engine(internal::QuillmateContext& context) {
    QuillmateExpansionEnvironment environment;
    environment.initialized = context.initialized;
    environment.model = &context.model;
    // Built by the first operation that matches or expands: evaluating text
    // without a nested abbreviation, or saving variables, needs none.
    environment.provide_expansion_model = [&context]() -> QuillmateExpansionModel& {
        return internal::context_expansion_model(context);
    };
    environment.evaluation_contexts = &context.evaluation_contexts;
    environment.count_expansion = [&context](const QuillmateLangEvaluationContext&,
                                             const QuillmateUUID& rule_uuid,
                                             TimeStamp rule_timestamp) {
        internal::update_expansion_stats(context, rule_uuid, rule_timestamp);
    };
    environment.local_host_uuid = context.host_uuid;
    return QuillmateExpansionEngine{std::move(environment)};
}

// A rule answered with no MIME type had data that cannot be read: its
// digest is remembered as damaged for the diagnostic report (a missing
// value counts as well, it cannot be typed either).
void remember_unreadable_expansion(internal::QuillmateContext& context,
                                   const QuillmateExpansionResult& result) {
    if (result.performed || !result.mime_type.empty() || result.rule_uuid.get().is_nil() ||
        result.expansion.empty()) {
        return;
    }
    const auto found = context.model.rules.find(result.rule_uuid);
    if (found == context.model.rules.end() ||
        context.damaged_expansions.contains(found->second.expansion_sha)) {
        return;
    }
    if (auto loaded = try_load_expansion_data_from_database(found->second, context.model);
        !loaded) {
        context.damaged_expansions.insert_or_assign(found->second.expansion_sha,
                                                    std::move(loaded.error().message));
    }
}

}  // namespace

QuillmateExpansionResult find_and_expand_abbreviation(std::string_view input,
                                                      const QuillmateApplicationID& application_id,
                                                      bool preview) {
    internal::QuillmateContext& context = internal::current_context();
    QuillmateExpansionResult result =
        context_engine(context).find_and_expand_abbreviation(input, application_id, preview);
    remember_unreadable_expansion(context, result);
    return result;
}

QuillmateExpansionResult expand_abbreviation(std::string_view input,
                                             const QuillmateApplicationID& application_id,
                                             std::string_view rule_uuid_text, bool preview) {
    internal::QuillmateContext& context = internal::current_context();
    QuillmateExpansionResult result =
        context_engine(context).expand_abbreviation(input, application_id, rule_uuid_text, preview);
    remember_unreadable_expansion(context, result);
    return result;
}

QuillmateUUID find_abbreviation(std::string_view input,
                                const QuillmateApplicationID& application_id) {
    internal::QuillmateContext& context = internal::current_context();
    return context_engine(context).find_abbreviation(input, application_id);
}

QuillmateVector<QuillmateUUID> find_applicable_abbreviations(
    std::string_view input, const QuillmateApplicationID& application_id, std::uint64_t maximum) {
    internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return {};
    }
    // Typed text may be a password: only its length reaches the log.
    if (!internal::is_valid_utf8(input)) {
        QM_LOG_WARN("invalid UTF8 input of {} bytes", input.size());
        return {};
    }
    if (maximum == 0)
        return {};
    return find_applicable_expansions(context.model, internal::context_expansion_model(context),
                                      QuillmateInput{input}, application_id, maximum);
}

QuillmateLangEvaluationResult evaluate_quillmate_lang(std::string_view text,
                                                      const QuillmateApplicationID& application_id,
                                                      std::string_view context_json, bool preview) {
    internal::QuillmateContext& context = internal::current_context();
    // The dump comes after the engine's own checks would pass: refused text
    // is not written anywhere.
    if (context.initialized && internal::is_valid_utf8(text) &&
        internal::is_valid_utf8(context_json))
        internal::log_json("evaluation_context_input", context_json);
    return context_engine(context).evaluate(text, application_id, context_json, preview);
}

bool save_context_variables(std::string_view context_uuid_text, bool flush) {
    internal::QuillmateContext& context = internal::current_context();
    QuillmateContextSaveHooks hooks;
    hooks.demo = context.demo_mode;
    hooks.mutex = &context.mutex;
    hooks.save_to_local = [&context] {
        const QuillmateResult<void> saved = internal::save_context_to_local(context);
        if (!saved)
            QM_LOG_ERROR("{}", saved.error().message);
        return saved.has_value();
    };
    hooks.save_to_synced = [&context] { return internal::save_context_to_synced(context); };
    hooks.flush_expansion_stats = [&context] { internal::flush_cached_expansion_stats(context); };
    hooks.failure_time_text = [&context] { return internal::remembered_local_time_text(context); };
    return context_engine(context).save_context_variables(context_uuid_text, flush, hooks);
}

std::string create_evaluation_context(const QuillmateApplicationID& application_id,
                                      std::string_view rule_uuid_text) {
    internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    std::string json = create_evaluation_context(context.model, context.evaluation_contexts,
                                                 application_id, rule_uuid_text);
    internal::log_json("evaluation_context_output", json);
    return json;
}

std::string get_evaluation_context(std::string_view context_uuid_text) {
    internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    std::optional<std::string> json =
        get_evaluation_context(context.evaluation_contexts, context_uuid_text);
    if (!json) {
        QM_LOG_INFO("evaluation context {} not found",
                    uuid_to_string(uuid_from_string(context_uuid_text)));
        return {};
    }
    internal::log_json("evaluation_context_output", *json);
    return std::move(*json);
}

}  // namespace quillmate
