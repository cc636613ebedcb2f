// The exports that find, expand and evaluate: rule suggestions, expansions
// of typed text and of named rules, template evaluation and evaluation
// contexts.
//
// An expansion hands back several results at once: the expansion into the
// caller's buffer, the MIME type, the rule and evaluation-context UUIDs and
// five counts into their own outputs. A text expansion (MIME type "text...")
// counts its terminating NUL; other data counts none. The answers that are
// no expansion of a rule (an error text, the unchanged input) have an empty
// MIME type and count no NUL either, but a NUL is written after them when
// the buffer has room, so a C caller reading them as a string stops there.
#include <string>

#include <boost/uuid/nil_generator.hpp>

#include "capi/QuillmateCapiRetry.h"
#include "capi/QuillmateCapiSupport.h"
#include "context/QuillmateContextExpansion.h"
#include "context/QuillmateContextExpansionData.h"
#include "expansion/QuillmateExpansionPerform.h"
#include "quillmate/quillmate.h"

namespace capi = quillmate::internal::capi;
using quillmate::QuillmateExpansionResult;
using quillmate::QuillmateLangEvaluationResult;

namespace {

constexpr std::string_view nil_uuid_text = "00000000-0000-0000-0000-000000000000";

bool is_text_type(std::string_view mime_type) {
    return mime_type.starts_with("text");
}

struct count_outputs {
    size_t* prefix_length;
    size_t* suffix_length;
    size_t* prefix_graphemes;
    size_t* expansion_graphemes;
    size_t* suffix_graphemes;
};

void write_count(size_t* out, std::uint64_t value) {
    if (out != nullptr) {
        *out = static_cast<size_t>(value);
    }
}

void write_expansion_outputs(const QuillmateExpansionResult& result, char* mime_type,
                             char* context_uuid, const count_outputs& counts) {
    capi::write_mime_type_output(mime_type, result.mime_type);
    write_count(counts.prefix_length, result.prefix_length);
    write_count(counts.suffix_length, result.suffix_length);
    write_count(counts.prefix_graphemes, result.prefix_graphemes);
    write_count(counts.expansion_graphemes, result.expansion_graphemes);
    write_count(counts.suffix_graphemes, result.suffix_graphemes);
    capi::write_uuid_output(context_uuid, result.evaluation_context_uuid);
}

// The answer after an exception: its message as the expansion, no rule.
QuillmateExpansionResult failed_expansion() {
    QuillmateExpansionResult result;
    result.expansion = capi::handle_current_exception();
    return result;
}

std::size_t copy_expansion(const QuillmateExpansionResult& result, char* buffer, size_t size) {
    const bool text = is_text_type(result.mime_type);
    return capi::copy_data_result(result.expansion, text, result.mime_type.empty(), buffer, size);
}

bool fits(const QuillmateExpansionResult& result, char* buffer, size_t size) {
    const std::size_t needed = result.expansion.size() + (is_text_type(result.mime_type) ? 1 : 0);
    return buffer != nullptr && size >= needed;
}

// expand_abbreviation and preview_abbreviation: `keep` names the request
// whose result is kept for the retry (none for previews).
size_t expand_rule(const char* input, const char* application, const char* rule_uuid, char* buffer,
                   size_t size, char* mime_type, char* context_uuid, const count_outputs& counts,
                   bool preview) noexcept {
    const std::string_view typed = capi::text_argument(input);
    const std::string_view application_id = capi::text_argument(application);
    const std::string_view rule = capi::text_argument(rule_uuid);
    try {
        const std::lock_guard lock(capi::export_mutex());
        const capi::retry_request request{"expand_abbreviation", typed, application_id, rule};
        QuillmateExpansionResult result;
        bool whole = true;
        std::optional<QuillmateExpansionResult> kept;
        if (!preview) {
            kept = capi::take_kept_expansion(request);
        }
        if (kept) {
            result = std::move(*kept);
        } else {
            try {
                result = quillmate::expand_abbreviation(
                    typed, quillmate::QuillmateApplicationID(application_id), rule, preview);
            } catch (...) {
                result = failed_expansion();
                whole = false;
            }
        }
        write_expansion_outputs(result, mime_type, context_uuid, counts);
        const std::size_t needed = copy_expansion(result, buffer, size);
        if (!preview && whole && !fits(result, buffer, size)) {
            capi::keep_expansion(request, std::move(result));
        }
        return needed;
    } catch (...) {
        const QuillmateExpansionResult result = failed_expansion();
        write_expansion_outputs(result, mime_type, context_uuid, counts);
        return copy_expansion(result, buffer, size);
    }
}

size_t evaluate_text(const char* text, const char* application, const char* context_json,
                     char* buffer, size_t size, char* context_uuid, bool preview) noexcept {
    const std::string_view template_text = capi::text_argument(text);
    const std::string_view application_id = capi::text_argument(application);
    const std::string_view json = capi::text_argument(context_json);
    QuillmateLangEvaluationResult result;
    try {
        const std::lock_guard lock(capi::export_mutex());
        const capi::retry_request request{"evaluate_quillmate_lang", template_text, json,
                                          application_id};
        bool whole = true;
        std::optional<QuillmateLangEvaluationResult> kept;
        if (!preview) {
            kept = capi::take_kept_evaluation(request);
        }
        if (kept) {
            result = std::move(*kept);
        } else {
            try {
                result = quillmate::evaluate_quillmate_lang(
                    template_text, quillmate::QuillmateApplicationID(application_id), json,
                    preview);
            } catch (...) {
                result = QuillmateLangEvaluationResult{};
                result.text = capi::handle_current_exception();
                whole = false;
            }
        }
        capi::write_uuid_output(context_uuid, result.context_uuid);
        const std::size_t needed = capi::copy_text_result(result.text, buffer, size);
        if (!preview && whole && (buffer == nullptr || size < needed)) {
            capi::keep_evaluation(request, std::move(result));
        }
        return needed;
    } catch (...) {
        result = QuillmateLangEvaluationResult{};
        result.text = capi::handle_current_exception();
    }
    capi::write_uuid_output(context_uuid, result.context_uuid);
    return capi::copy_text_result(result.text, buffer, size);
}

}  // namespace

extern "C" {

size_t find_applicable_abbreviations(const char* input, const char* application, char** uuids,
                                     size_t maximum) noexcept {
    return capi::guarded(size_t{0}, [&]() -> size_t {
        const auto found = quillmate::find_applicable_abbreviations(
            capi::text_argument(input),
            quillmate::QuillmateApplicationID(capi::text_argument(application)), maximum);
        if (uuids == nullptr) {
            return found.size();
        }
        const quillmate::QuillmateUUID nil(boost::uuids::nil_uuid());
        for (size_t i = 0; i < maximum; ++i) {
            if (uuids[i] != nullptr) {
                capi::write_uuid_output(uuids[i], i < found.size() ? found[i] : nil);
            }
        }
        return std::min<size_t>(found.size(), maximum);
    });
}

size_t get_expansion_data_size(const char* rule_uuid) noexcept {
    return capi::guarded(size_t{0}, [&] {
        return static_cast<size_t>(
            quillmate::get_expansion_data_size(capi::text_argument(rule_uuid)));
    });
}

size_t get_expansion_data(const char* rule_uuid, char* buffer, size_t size,
                          char* mime_type) noexcept {
    const std::string_view rule = capi::text_argument(rule_uuid);
    std::string type;
    std::string data;
    bool refused = false;
    try {
        const std::lock_guard lock(capi::export_mutex());
        auto found_type = quillmate::get_expansion_type(rule);
        type = found_type ? std::move(*found_type) : std::move(found_type.error().message);
        auto found_data = quillmate::get_expansion_data(rule);
        refused = !found_type || !found_data;
        data = found_data ? std::move(*found_data) : std::move(found_data.error().message);
        // Data that cannot be read (damaged, missing) answers its reason
        // with an empty MIME type, so that it is never taken for the text.
        if (found_type && !found_data) {
            type.clear();
        }
    } catch (...) {
        data = capi::handle_current_exception();
        refused = true;
    }
    // An error text stands in the MIME output (cut to fit) and as the data.
    capi::write_mime_type_output(mime_type, type);
    const bool text = !refused && is_text_type(type);
    const bool binary = !refused && !type.empty() && !text;
    return capi::copy_data_result(data, text, !binary, buffer, size);
}

size_t find_and_expand_abbreviation(const char* input, const char* application, char* buffer,
                                    size_t size, char* rule_uuid, char* mime_type,
                                    char* context_uuid, size_t* prefix_length,
                                    size_t* suffix_length, size_t* prefix_graphemes,
                                    size_t* expansion_graphemes,
                                    size_t* suffix_graphemes) noexcept {
    const std::string_view typed = capi::text_argument(input);
    const std::string_view application_id = capi::text_argument(application);
    const count_outputs counts{prefix_length, suffix_length, prefix_graphemes, expansion_graphemes,
                               suffix_graphemes};
    try {
        const std::lock_guard lock(capi::export_mutex());
        const capi::retry_request request{"find_and_expand_abbreviation", typed, application_id};
        // Built in place: a default result would intern two nil UUIDs on
        // every keystroke.
        std::optional<QuillmateExpansionResult> kept = capi::take_kept_expansion(request);
        if (!kept) {
            try {
                kept.emplace(quillmate::find_and_expand_abbreviation(
                    typed, quillmate::QuillmateApplicationID(application_id), false));
            } catch (...) {
                // Nothing applied as far as the caller can tell.
                capi::handle_current_exception();
                return 0;
            }
        }
        QuillmateExpansionResult& result = *kept;
        // No rule applied (none found, or the one found could not be
        // performed): every output stays as it was, nothing is kept. A rule
        // whose stored expansion cannot be read answers in the error form.
        if (result.rule_uuid.get().is_nil() || !(result.performed || result.unreadable)) {
            return 0;
        }
        write_expansion_outputs(result, mime_type, context_uuid, counts);
        capi::write_uuid_output(rule_uuid, result.rule_uuid);
        const std::size_t needed = copy_expansion(result, buffer, size);
        if (!fits(result, buffer, size)) {
            capi::keep_expansion(request, std::move(result));
        }
        return needed;
    } catch (...) {
        capi::handle_current_exception();
        return 0;
    }
}

size_t expand_abbreviation(const char* input, const char* application, const char* rule_uuid,
                           char* buffer, size_t size, char* mime_type, char* context_uuid,
                           size_t* prefix_length, size_t* suffix_length, size_t* prefix_graphemes,
                           size_t* expansion_graphemes, size_t* suffix_graphemes) noexcept {
    return expand_rule(
        input, application, rule_uuid, buffer, size, mime_type, context_uuid,
        {prefix_length, suffix_length, prefix_graphemes, expansion_graphemes, suffix_graphemes},
        false);
}

size_t preview_abbreviation(const char* input, const char* application, const char* rule_uuid,
                            char* buffer, size_t size, char* mime_type, char* context_uuid,
                            size_t* prefix_length, size_t* suffix_length, size_t* prefix_graphemes,
                            size_t* expansion_graphemes, size_t* suffix_graphemes) noexcept {
    return expand_rule(
        input, application, rule_uuid, buffer, size, mime_type, context_uuid,
        {prefix_length, suffix_length, prefix_graphemes, expansion_graphemes, suffix_graphemes},
        true);
}

size_t get_evaluation_context(const char* context_uuid, char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::get_evaluation_context(capi::text_argument(context_uuid));
    });
}

size_t create_evaluation_context(const char* application, char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::create_evaluation_context(
            quillmate::QuillmateApplicationID(capi::text_argument(application)), nil_uuid_text);
    });
}

int save_context_variables(const char* context_uuid, bool flush) noexcept {
    return capi::guarded(-2, [&] {
        return quillmate::save_context_variables(capi::text_argument(context_uuid), flush) ? 1 : 0;
    });
}

size_t evaluate_quillmate_lang(const char* text, const char* application, const char* context_json,
                               char* buffer, size_t size, char* context_uuid) noexcept {
    return evaluate_text(text, application, context_json, buffer, size, context_uuid, false);
}

size_t preview_quillmate_lang(const char* text, const char* application, const char* context_json,
                              char* buffer, size_t size, char* context_uuid) noexcept {
    return evaluate_text(text, application, context_json, buffer, size, context_uuid, true);
}

}  // extern "C"
