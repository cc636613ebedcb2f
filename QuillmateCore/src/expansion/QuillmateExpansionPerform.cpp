#include "expansion/QuillmateExpansionPerform.h"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "db/QuillmateDBBlobsRead.h"
#include "expansion/QuillmateExpansionLiteral.h"
#include "lang/QuillmateLangEvaluate.h"
#include "lang/QuillmateLangFragments.h"
#include "lang/QuillmateLangParser.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"
#include "support/UnicodeText.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

void set_prefix_counts(QuillmateExpansionResult& result, std::string_view prefix) {
    const auto [code_points, graphemes] = visible_codepoint_grapheme_count(prefix);
    result.prefix_length = prefix.size();
    result.prefix_code_points = code_points;
    result.prefix_graphemes = graphemes;
}

void set_suffix_counts(QuillmateExpansionResult& result, std::string_view suffix) {
    const auto [code_points, graphemes] = visible_codepoint_grapheme_count(suffix);
    result.suffix_length = suffix.size();
    result.suffix_code_points = code_points;
    result.suffix_graphemes = graphemes;
}

void set_expansion_counts(QuillmateExpansionResult& result) {
    const auto [code_points, graphemes] = visible_codepoint_grapheme_count(result.expansion);
    result.expansion_code_points = code_points;
    result.expansion_graphemes = graphemes;
}

QuillmateExpansionResult fresh_result(const QuillmateUUID& rule_uuid, TimeStamp timestamp,
                                      const QuillmateUUID& context_uuid) {
    QuillmateExpansionResult result;
    result.rule_uuid = rule_uuid;
    result.rule_timestamp = timestamp;
    result.evaluation_context_uuid = context_uuid;
    return result;
}

bool word_break_before(std::string_view text, std::size_t end) {
    return end == 0 ||
           is_word_break_code_point(internal::decode_utf8_backward(text, end).code_point);
}

bool word_break_at(std::string_view text, std::size_t offset) {
    return offset >= text.size() ||
           is_word_break_code_point(internal::decode_utf8(text, offset).code_point);
}

// The byte offset in UTF-8 text of a UTF-16 index into its ICU form (which
// reads every ill-formed sequence as one U+FFFD, as decode_utf8 does).
std::size_t byte_offset_of_utf16_index(std::string_view text, std::int32_t index) {
    std::size_t offset = 0;
    std::int32_t units = 0;
    while (offset < text.size() && units < index) {
        const internal::DecodedCodePoint decoded = internal::decode_utf8(text, offset);
        units += decoded.code_point > 0xFFFF ? 2 : 1;
        offset += decoded.length;
    }
    return offset;
}

std::string performed_rule_time_text(const QuillmateRule& rule) {
    return to_utc_iso_time_stamp_str_millis(rule.timestamp);
}

}  // namespace

QuillmateExpansionResult make_pass_through_result(const QuillmateInput& input) {
    QuillmateExpansionResult result;
    set_prefix_counts(result, input);
    return result;
}

namespace internal {

std::string apply_typed_case(const std::string& expansion, std::string_view typed) {
    // Only letters and digits tell the case typed: a trigger's punctuation
    // (":ALX", ";sig;") has none and must not hide it. Digits still keep the
    // whole from counting as upper case.
    std::string letters;
    letters.reserve(typed.size());
    for (std::size_t at = 0; at < typed.size();) {
        const internal::DecodedCodePoint decoded = internal::decode_utf8(typed, at);
        const auto c = static_cast<UChar32>(decoded.code_point);
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c))
            letters.append(typed.substr(at, decoded.length));
        at += decoded.length;
    }
    if (string_is_all_uppercase(letters))
        return to_upper_case(expansion);
    if (string_starts_with_uppercase_letter(letters) && string_contains_lower_case_letter(letters))
        return to_title_case(expansion);
    return expansion;
}

std::optional<std::pair<std::size_t, std::size_t>> locate_literal_abbreviation(
    std::string_view input, std::string_view abbreviation, bool caseless,
    bool word_break_required) {
    const bool starts_with_break = string_starts_with_word_break(abbreviation);
    std::optional<std::pair<std::size_t, std::size_t>> last;
    // Only the end of a long input is searched, as finding looks only there
    // (a caseless search folds what lies behind each occurrence it tries).
    // Lower case may shrink a typed text to a third of its bytes.
    std::size_t from = 0;
    const std::size_t reach =
        std::max(find_input_window_bytes,
                 abbreviation.size() < SIZE_MAX / 4 ? abbreviation.size() * 3 + 8 : SIZE_MAX);
    if (input.size() > reach) {
        from = input.size() - reach;
        while (from < input.size() && (static_cast<unsigned char>(input[from]) & 0xC0) == 0x80)
            ++from;
    }
    while (from <= input.size()) {
        const auto found = find_text(input.substr(from), abbreviation, caseless);
        if (!found)
            break;
        const std::size_t start = from + found->first;
        const std::size_t end = from + found->second;
        if ((starts_with_break || word_break_before(input, start)) &&
            (!word_break_required || word_break_at(input, end)))
            last = std::pair{start, end};
        if (start >= input.size())
            break;
        from = start + internal::decode_utf8(input, start).length;
    }
    return last;
}

std::shared_ptr<const QuillmateLangNode> get_compiled_expansion(
    QuillmateExpansionModel& expansion_model, const QuillmateModel& model,
    const QuillmateRule& rule) {
    if (const auto found = expansion_model.compiled_expansions.find(rule.uuid);
        found != expansion_model.compiled_expansions.end())
        return found->second;
    if (expansion_model.compiled_order.full()) {
        expansion_model.compiled_expansions.erase(expansion_model.compiled_order.front());
        expansion_model.compiled_order.pop_front();
    }
    const auto data = load_expansion_data_from_database(rule, model);
    if (!data) {
        // Nothing stands in for data that cannot be read: a placeholder
        // would be typed into the user's document as if it were the text.
        QM_LOG_ERROR("QuillmateRule {} {} has no expansion data", uuid_to_string(rule.uuid),
                     performed_rule_time_text(rule));
        return nullptr;
    }
    std::shared_ptr<const QuillmateLangNode> tree =
        compile_quillmate_lang(delete_non_expanding_line_breaks(*data), get_current_platform());
    expansion_model.compiled_expansions.insert_or_assign(rule.uuid, tree);
    expansion_model.compiled_order.push_back(rule.uuid);
    return tree;
}

QuillmateExpansionResult perform_literal_expansion(const QuillmateModel& model,
                                                   QuillmateExpansionModel& expansion_model,
                                                   const QuillmateRule& rule,
                                                   QuillmateLangEvaluationContext& context,
                                                   const QuillmateInput& input,
                                                   QuillmateLiteralNotFound not_found) {
    QuillmateExpansionResult result = fresh_result(rule.uuid, rule.timestamp, context.uuid);
    result.mime_type = std::string{rule.expansion_type.view()};
    const QuillmateRuleCaseOption case_option = rule_case_option(model, rule);
    const QuillmateRuleExpandOption expand_option = rule_expand_option(model, rule);
    const QuillmateSet* set = nullptr;
    if (const auto found = model.sets.find(rule.extras.set_uuid()); found != model.sets.end())
        set = &found->second;
    const EffectiveAbbreviationView abbreviation(
        model, rule, set, case_option == QuillmateRuleCaseOption::case_match);

    // The occurrence just typed is the last one the rule accepts.
    const auto located = locate_literal_abbreviation(
        input, abbreviation, case_option != QuillmateRuleCaseOption::case_match,
        expand_option == QuillmateRuleExpandOption::expand_at_word_break);
    std::string_view typed = input;
    if (located) {
        set_prefix_counts(result, std::string_view{input}.substr(0, located->first));
        set_suffix_counts(result, std::string_view{input}.substr(located->second));
        typed = std::string_view{input}.substr(located->first, located->second - located->first);
    } else if (not_found == QuillmateLiteralNotFound::keep_input) {
        QM_LOG_WARN(
            "QuillmateRule {} abbreviation not found in the input of {} bytes, return "
            "unmodified input",
            uuid_to_string(rule.uuid), input.size());
        return make_pass_through_result(input);
    }

    if (rule_expansion_is_text(rule)) {
        const std::shared_ptr<const QuillmateLangNode> tree =
            get_compiled_expansion(expansion_model, model, rule);
        if (!tree)
            return unreadable_expansion_result(model, rule, context.uuid, input);
        result.expansion = evaluate_quillmate_lang(*tree, context).text;
        if (case_option == QuillmateRuleCaseOption::case_apply)
            result.expansion = apply_typed_case(result.expansion, typed);
        set_expansion_counts(result);
    } else if (auto data = load_expansion_data_from_database(rule, model)) {
        result.expansion = std::move(*data);
    } else {
        return unreadable_expansion_result(model, rule, context.uuid, input);
    }
    result.performed = true;
    return result;
}

QuillmateExpansionResult unreadable_expansion_result(const QuillmateModel& model,
                                                     const QuillmateRule& rule,
                                                     const QuillmateUUID& context_uuid,
                                                     const QuillmateInput& input) {
    QuillmateExpansionResult result = make_pass_through_result(input);
    result.rule_uuid = rule.uuid;
    result.rule_timestamp = rule.timestamp;
    result.evaluation_context_uuid = context_uuid;
    result.mime_type.clear();
    const auto loaded = try_load_expansion_data_from_database(rule, model);
    result.expansion =
        loaded ? "the expansion data of rule " + uuid_to_string(rule.uuid) + " cannot be read"
               : loaded.error().message;
    result.performed = false;
    result.unreadable = true;
    return result;
}

QuillmateExpansionResult perform_regex_expansion(const QuillmateModel& model,
                                                 const QuillmateRule& rule,
                                                 const QuillmateRegexAbbreviation& entry,
                                                 QuillmateLangEvaluationContext& context,
                                                 const QuillmateInput& input,
                                                 QuillmateRegexBudget* budget,
                                                 std::size_t window_reach) {
    QuillmateExpansionResult result = make_pass_through_result(input);
    result.rule_uuid = rule.uuid;
    result.rule_timestamp = rule.timestamp;
    result.evaluation_context_uuid = context.uuid;
    const auto data = load_expansion_data_from_database(rule, model);
    if (!data) {
        QM_LOG_WARN("cannot load data for QuillmateRule {} {} {}", uuid_to_string(rule.uuid),
                    performed_rule_time_text(rule), rule.abbreviation);
        return unreadable_expansion_result(model, rule, context.uuid, input);
    }
    if (!entry.matcher || entry.invalid())
        return result;
    QuillmateRegexBudget own_budget(regex_lookup_allowance);
    if (!budget)
        budget = &own_budget;

    // The texts to try: the candidates that may stand for the rule, placed
    // in the input, then the part of the input finding looks at.
    const bool word_break_required =
        rule_expand_option(model, rule) == QuillmateRuleExpandOption::expand_at_word_break;
    struct Text {
        std::string_view text;
        std::size_t offset;
        // 1 for a whole tail, 2 for one cut before the final word break,
        // 0 for the window itself.
        std::uint8_t kind;
    };
    std::size_t window_start = 0;
    QuillmateVector<Text> texts;
    bool window_is_a_candidate = false;
    for (const QuillmateCandidateRange& range :
         candidate_ranges(input, window_reach, window_start)) {
        if (!range.starts_at_boundary || (word_break_required && !range.word_break_follows))
            continue;
        texts.push_back({std::string_view{input}.substr(range.begin, range.end - range.begin),
                         range.begin, static_cast<std::uint8_t>(range.word_break_follows ? 2 : 1)});
        window_is_a_candidate |= range.begin == window_start && range.end == input.size();
    }
    // The window was tried already when it is a candidate itself.
    if (!window_is_a_candidate)
        texts.push_back({std::string_view{input}.substr(window_start), window_start, 0});

    const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(*data);
    const bool is_text = rule_expansion_is_text(rule);
    icu::RegexMatcher& matcher = *entry.matcher;
    // The kinds of tail that cannot match: a pattern that reads nothing
    // before its match and misses a tail misses the shorter ones of its kind.
    std::uint8_t settled = 0;
    for (const auto& [text, offset, kind] : texts) {
        if ((settled & kind) != 0)
            continue;
        budget->start();
        if (budget->expired())
            break;
        budget->attach(matcher);
        const icu::UnicodeString text16 = icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
        matcher.reset(text16);
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher.find(0, status);
        if (U_FAILURE(status) || !found) {
            matcher.reset();
            // A runaway pattern costs one budget per call, not one per text.
            if (status == U_REGEX_TIME_OUT || status == U_REGEX_STOPPED_BY_CALLER)
                break;
            if (!U_FAILURE(status) && !entry.reads_before_match)
                settled |= kind;
            continue;
        }
        const std::int32_t match_start = matcher.start(status);
        const std::int32_t match_end = matcher.end(status);
        icu::UnicodeString expanded;
        if (is_text) {
            matcher.appendReplacement(expanded, replacement, status);
            if (U_FAILURE(status)) {
                QM_LOG_WARN(
                    "QuillmateRule {} {} {} ICU regex replace of a text of {} bytes error code {}",
                    uuid_to_string(rule.uuid), performed_rule_time_text(rule), rule.abbreviation,
                    text.size(), u_errorName(status));
                matcher.reset();
                // The replacement fails whatever text matched (a group the
                // pattern does not have, a malformed reference): the rule
                // can never expand until it is edited.
                mark_regex_rule_invalid(
                    entry, fmt::format("its expansion cannot be filled in from the matches of "
                                       "its regular expression ({})",
                                       u_errorName(status)));
                return result;
            }
            // appendReplacement also copies the text before the match.
            expanded.remove(0, match_start);
        }
        matcher.reset();

        const std::size_t byte_start = byte_offset_of_utf16_index(text, match_start);
        const std::size_t byte_end = byte_offset_of_utf16_index(text, match_end);
        const std::string_view whole{input};
        const std::string_view prefix = whole.substr(0, offset + byte_start);
        const std::string_view suffix = whole.substr(offset + byte_end);
        const std::string_view typed = whole.substr(offset + byte_start, byte_end - byte_start);
        result.mime_type = std::string{rule.expansion_type.view()};
        set_prefix_counts(result, prefix);
        set_suffix_counts(result, suffix);
        if (is_text) {
            std::string expanded_text;
            expanded.toUTF8String(expanded_text);
            const QuillmateLangNodePtr tree =
                compile_quillmate_lang(expanded_text, get_current_platform());
            result.expansion = evaluate_quillmate_lang(*tree, context).text;
            if (rule_case_option(model, rule) == QuillmateRuleCaseOption::case_apply)
                result.expansion = apply_typed_case(result.expansion, typed);
            set_expansion_counts(result);
        } else {
            result.expansion = *data;
        }
        result.performed = true;
        return result;
    }
    QM_LOG_WARN("QuillmateRule {} {} {} ICU regex does not match the input of {} bytes",
                uuid_to_string(rule.uuid), performed_rule_time_text(rule), rule.abbreviation,
                input.size());
    return result;
}

}  // namespace internal

QuillmateExpansionResult perform_expansion(QuillmateModel& model,
                                           QuillmateExpansionModel& expansion_model,
                                           QuillmateLangEvaluationContext& context,
                                           const QuillmateInput& input,
                                           QuillmateLiteralNotFound not_found,
                                           QuillmateRegexBudget* enclosing_budget) {
    QuillmateExpansionResult pass_through = make_pass_through_result(input);
    pass_through.rule_uuid = context.rule_uuid;
    pass_through.rule_timestamp = context.timestamp;
    pass_through.evaluation_context_uuid = context.uuid;
    const auto found = model.rules.find(context.rule_uuid);
    if (found == model.rules.end()) {
        QM_LOG_WARN("QuillmateRule {} does not exist, return unmodified input of {} bytes",
                    uuid_to_string(context.rule_uuid), input.size());
        return pass_through;
    }
    const QuillmateRule& rule = found->second;
    QuillmateExpansionCache* cache = find_expansion_cache(expansion_model, context.application_id);
    if (!cache)
        return pass_through;
    if (rule_abbreviation_is_literal(rule)) {
        QuillmateExpansionResult result = internal::perform_literal_expansion(
            model, expansion_model, rule, context, input, not_found);
        // Not found at top level: keep the input and name no rule.
        if (!result.performed)
            result.evaluation_context_uuid = context.uuid;
        return result;
    }
    for (const QuillmateRegexAbbreviation& entry : cache->regex_abbreviations) {
        if (entry.rule_uuid != rule.uuid)
            continue;
        if (entry.invalid())
            return pass_through;
        QuillmateRegexBudget budget(regex_lookup_allowance, enclosing_budget);
        QuillmateExpansionResult result = internal::perform_regex_expansion(
            model, rule, entry, context, input, &budget, internal::find_window_reach(cache));
        if (entry.invalid())
            internal::note_invalid_regex_rules(expansion_model, {&rule.uuid, 1});
        return result;
    }
    return pass_through;
}

}  // namespace quillmate
