#include "json/QuillmateJSONSearch.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "json/QuillmateJSONPayloadSupport.h"
#include "json/QuillmateJSONPropertyChecks.h"
#include "json/QuillmateJSONStringLists.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace json = boost::json;
using internal::as_json_view;
using internal::as_view;

namespace {

// In the order in which error lines list them.
constexpr std::string_view option_case_sensitive = "case_sensitive";
constexpr std::string_view option_ignore_abbreviation = "ignore_abbreviation";
constexpr std::string_view option_ignore_expansion = "ignore_expansion";
constexpr std::string_view option_ignore_keywords = "ignore_keywords";
constexpr std::string_view option_fuzzy_abbreviation = "fuzzy_abbreviation";
constexpr std::string_view option_fuzzy_expansion = "fuzzy_expansion";
constexpr std::string_view option_include_deleted = "include_deleted";

void apply_option(QuillmateSearchOptions& options, std::string_view name) {
    if (name == option_case_sensitive) {
        options.case_sensitive = true;
    } else if (name == option_ignore_abbreviation) {
        options.ignore_abbreviation = true;
    } else if (name == option_ignore_expansion) {
        options.ignore_expansion = true;
    } else if (name == option_ignore_keywords) {
        options.ignore_keywords = true;
    } else if (name == option_fuzzy_abbreviation) {
        options.fuzzy_abbreviation = true;
    } else if (name == option_fuzzy_expansion) {
        options.fuzzy_expansion = true;
    } else if (name == option_include_deleted) {
        options.include_deleted = true;
    }
}

// Scores are 0 to 100, but a hit built elsewhere could carry an infinity or
// NaN, which the serializer would write as a bare word no reader accepts.
// The nearest finite value keeps the document valid and the order of hits.
double writable_score(double score) noexcept {
    if (std::isnan(score)) {
        return 0.0;
    }
    if (std::isinf(score)) {
        return score > 0 ? std::numeric_limits<double>::max()
                         : std::numeric_limits<double>::lowest();
    }
    return score;
}

std::string_view pooled_string(const json::object& object, std::string_view key,
                               string_pool& pool) {
    return pool.insert(as_view(object.at(as_json_view(key)).as_string()));
}

std::string_view search_string_member(const json::object& object, std::string_view key) {
    return as_view(object.at(as_json_view(key)).as_string());
}

QuillmateSearchResult search_result_from_json_object(const json::object& object,
                                                     string_pool& pool) {
    QuillmateSearchResult result;
    result.kind = search_result_kind_from_string(search_string_member(object, "kind"));
    result.title = pooled_string(object, "title", pool);
    // The writer always writes a floating-point number; an integer here means
    // the document did not come from it.
    result.score = object.at("score").as_double();
    if (!std::isfinite(result.score)) {
        throw std::invalid_argument("score is not a finite number");
    }
    if (result.kind == QuillmateSearchResultKind::calculation_result) {
        result.text = pooled_string(object, "text", pool);
        return result;
    }
    result.uuid = uuid_from_string(search_string_member(object, "uuid"));
    result.timestamp = from_utc_iso_time_stamp(search_string_member(object, "timestamp"));
    if (result.kind == QuillmateSearchResultKind::rule) {
        result.set_uuid = uuid_from_string(search_string_member(object, "set_uuid"));
        result.set_name = pooled_string(object, "set_name", pool);
        result.description = pooled_string(object, "description", pool);
        result.expansion = pooled_string(object, "expansion", pool);
        result.expansion_type = pooled_string(object, "expansion_type", pool);
    } else {
        result.text = pooled_string(object, "text", pool);
    }
    return result;
}

}  // namespace

// --------------------------------------------------------------- options

json::value parse_search_options_json_string(std::string_view text, json::storage_ptr storage) {
    auto parsed = internal::parse_json_text(text, storage);
    if (!parsed) {
        QM_LOG_ERROR("parsing QuillmateSearchOptions from JSON failed with error: {}",
                     parsed.error().message);
        return internal::failed_parse_value(parsed.error().message, std::move(storage));
    }
    return std::move(*parsed);
}

std::string verify_search_options_json_string(std::string_view text) {
    return internal::verify_json_text(text, parse_search_options_json_string,
                                      verify_search_options_json_value);
}

std::string verify_search_options_json_value(const json::value& document) {
    if (!document.is_object()) {
        return "/ is not an object\n";
    }
    const json::object& object = document.get_object();
    std::string errors = internal::expect_string_property_with_values(object, "", "kind",
                                                                      {"regular", "quick"}, true);
    if (object.contains("options")) {
        errors += internal::expect_string_array_property_with_values(
            object, "", "options",
            {option_case_sensitive, option_ignore_abbreviation, option_ignore_expansion,
             option_ignore_keywords, option_fuzzy_abbreviation, option_fuzzy_expansion,
             option_include_deleted});
    }
    return errors;
}

std::optional<QuillmateSearchOptions> search_options_from_json_value(const json::value& document,
                                                                     string_pool& pool) {
    try {
        QuillmateSearchOptions options;
        const json::object& object = document.as_object();
        if (const json::value* kind = object.if_contains("kind")) {
            options.kind = search_kind_from_string(as_view(kind->as_string()));
        }
        if (const json::value* names = object.if_contains("options")) {
            for (const std::string_view name : vector_from_json_array(names->as_array(), pool)) {
                apply_option(options, name);
            }
        }
        return options;
    } catch (const std::exception& error) {
        QM_LOG_ERROR("converting QuillmateSearchOptions from JSON failed with error: {}",
                     error.what());
        return std::nullopt;
    }
}

// ------------------------------------------------------------------ hits

json::value parse_search_results_json(std::string_view text, json::storage_ptr storage) {
    auto parsed = internal::parse_json_text(text, storage);
    if (!parsed) {
        QM_LOG_ERROR("parsing QuillmateSearchResult JSON failed with error: {}",
                     parsed.error().message);
        return internal::failed_parse_value(parsed.error().message, std::move(storage));
    }
    return std::move(*parsed);
}

std::string verify_search_results_json_string(std::string_view text) {
    return internal::verify_json_text(text, parse_search_results_json,
                                      verify_search_results_json_value);
}

std::string verify_search_results_json_value(const json::value& document) {
    if (!document.is_array()) {
        return "/ is not an array\n";
    }
    std::string errors;
    for (const json::value& element : document.get_array()) {
        errors += verify_search_result_json_value(element);
    }
    return errors;
}

std::string verify_search_result_json_value(const json::value& document) {
    if (!document.is_object()) {
        return "/ is not an object\n";
    }
    const json::object& object = document.get_object();
    std::string errors = internal::expect_string_property_with_values(
        object, "", "kind",
        {"QuillmateHost", "QuillmateSet", "QuillmateVariable", "QuillmateRule",
         "CalculationResult"},
        true);
    errors += internal::expect_string_properties(object, "", {"title"});
    errors += internal::expect_number_properties(object, "", {"score"});

    auto kind = QuillmateSearchResultKind::none;
    if (const json::value* kind_value = object.if_contains("kind");
        kind_value != nullptr && kind_value->is_string()) {
        kind = search_result_kind_from_string(as_view(kind_value->get_string()));
    }
    if (kind == QuillmateSearchResultKind::calculation_result) {
        errors += internal::expect_string_properties(object, "", {"text"});
        return errors;
    }
    errors += internal::expect_uuid_properties(object, "", {"uuid"});
    errors += internal::expect_timestamp_properties(object, "", {"timestamp"});
    if (kind == QuillmateSearchResultKind::rule) {
        errors += internal::expect_uuid_properties(object, "", {"set_uuid"});
        errors += internal::expect_string_properties(
            object, "", {"set_name", "description", "expansion", "expansion_type"});
    } else {
        errors += internal::expect_string_properties(object, "", {"text"});
    }
    return errors;
}

QuillmateVector<QuillmateSearchResult> search_results_from_json_string(const std::string_view& text,
                                                                       string_pool& pool) {
    internal::TransientArena arena;
    auto parsed = internal::parse_json_text(text, arena.storage());
    if (!parsed) {
        QM_LOG_ERROR("parsing QuillmateSearchResult from JSON failed with error: {}",
                     parsed.error().message);
        return {};
    }
    return search_results_from_json_value(*parsed, pool);
}

QuillmateVector<QuillmateSearchResult> search_results_from_json_value(const json::value& document,
                                                                      string_pool& pool) {
    if (!document.is_array()) {
        return {};
    }
    const json::array& array = document.get_array();
    QuillmateVector<QuillmateSearchResult> results;
    try {
        results.reserve(array.size());
        for (const json::value& element : array) {
            results.push_back(search_result_from_json_object(element.as_object(), pool));
        }
    } catch (const std::exception& error) {
        QM_LOG_ERROR("converting QuillmateSearchResult from JSON failed with error: {}",
                     error.what());
        return {};
    }
    return results;
}

json::object search_result_to_json_value(const QuillmateSearchResult& result,
                                         json::storage_ptr storage) {
    json::object object(std::move(storage));
    object.reserve(10);
    const auto view = [](std::string_view text) { return as_json_view(text); };
    object.emplace("kind", view(to_string(result.kind)));
    object.emplace("title", view(result.title));
    object.emplace("score", writable_score(result.score));
    if (result.kind == QuillmateSearchResultKind::calculation_result) {
        object.emplace("text", view(result.text));
        return object;
    }
    object.emplace("uuid", view(uuid_to_string(result.uuid)));
    object.emplace("timestamp", view(to_utc_iso_time_stamp_str_millis(result.timestamp)));
    if (result.kind == QuillmateSearchResultKind::rule) {
        object.emplace("set_uuid", view(uuid_to_string(result.set_uuid)));
        object.emplace("set_name", view(result.set_name));
        object.emplace("description", view(result.description));
        object.emplace("expansion", view(result.expansion));
        object.emplace("expansion_type", view(result.expansion_type));
    } else {
        object.emplace("text", view(result.text));
    }
    return object;
}

}  // namespace quillmate
