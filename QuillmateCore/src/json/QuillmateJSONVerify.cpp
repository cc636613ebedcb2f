#include "json/QuillmateJSONVerify.h"

#include <fmt/format.h>
#include <boost/json/monotonic_resource.hpp>

#include <array>

#include "json/QuillmateJSONPropertyChecks.h"
#include "lang/QuillmateLangJSON.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace json = boost::json;
using namespace internal;

namespace {

// Options of sets (every option a set can carry), in the order error lines
// list them. (A braced list bound to a named variable lives as long as it.)
const PropertyKeys set_option_values = {"expand_at_word_break",
                                        "expand_on_match",
                                        "case_ignore",
                                        "case_match",
                                        "case_apply",
                                        "chain_none",
                                        "chain_previous",
                                        "chain_next",
                                        "chain_previous_next",
                                        "quicksearch_include_none",
                                        "quicksearch_include_abbreviation_expansion",
                                        "quicksearch_include_abbreviation",
                                        "quicksearch_include_expansion",
                                        "local",
                                        "synced",
                                        "r",
                                        "R",
                                        "rw",
                                        "RW"};

std::string not_an_object(std::string_view path) {
    return fmt::format("{} is not an object\n", path);
}

void verify_record_array(const json::object& document, std::string_view key,
                         QuillmateUUIDMap<std::string>& seen, std::string& errors,
                         auto&& verify_element) {
    const json::value* records = document.if_contains(key);
    if (records == nullptr) {
        return;
    }
    if (!records->is_array()) {
        errors += fmt::format("/{} is not an array\n", key);
        return;
    }
    const json::array& array = records->get_array();
    for (std::size_t index = 0; index < array.size(); ++index) {
        const std::string path = fmt::format("/{}/{}", key, index);
        verify_element(array[index], path, seen, errors);
    }
}

}  // namespace

std::string verify_host_json_value(const json::value& record, std::string_view path,
                                   QuillmateUUIDMap<std::string>& seen) {
    if (!record.is_object()) {
        return not_an_object(path);
    }
    const json::object& object = record.get_object();
    std::string errors;
    errors += expect_optional_unique_uuid_properties(seen, object, path, {"uuid"});
    errors += expect_timestamp_properties(object, path, {"timestamp"});
    errors += expect_optional_timestamp_properties(object, path, {"base_timestamp"});
    errors += expect_string_properties(object, path, {"name", "user_name", "location"});
    errors += expect_optional_string_properties(object, path, {"user_id"});
    return errors;
}

std::string verify_set_json_value(const json::value& record, std::string_view path,
                                  QuillmateUUIDMap<std::string>& seen) {
    if (!record.is_object()) {
        return not_an_object(path);
    }
    const json::object& object = record.get_object();
    std::string errors;
    errors += expect_optional_unique_uuid_properties(seen, object, path, {"uuid"});
    errors += expect_optional_uuid_properties(object, path, {"host_uuid"});
    errors += expect_optional_timestamp_properties(
        object, path, {"timestamp", "base_timestamp", "import_timestamp", "publication_timestamp"});
    errors += expect_optional_number_properties(object, path, {"rank"});
    errors += expect_optional_boolean_properties(object, path, {"enabled", "deleted"});
    errors += expect_string_property_with_values(
        object, path, "rule_type", {"abbreviation_rules", "regular_expression_rules"}, true);
    errors += expect_string_property_with_values(
        object, path, "purpose", {"shortcut_expansion", "spelling_correction"}, true);
    errors += expect_optional_string_properties(
        object, path,
        {"name", "common_prefix", "common_suffix", "feedback_sound", "description", "external_id",
         "publication_file_path", "publication_script_path"});
    errors += expect_optional_url_properties(object, path, {"publication_url"});
    errors += expect_optional_integer_properties(
        object, path,
        {"publication_recommended_interval_secs", "rules_count", "deleted_rules_count"});
    if (object.contains("options")) {
        errors +=
            expect_string_array_property_with_values(object, path, "options", set_option_values);
    }
    if (const json::value* applications = object.if_contains("applications")) {
        if (applications->is_array()) {
            errors += expect_string_array_property_with_values(object, path, "applications", {});
        } else if (!applications->is_object()) {
            errors += fmt::format("{}/applications is not an object\n", path);
        }
    }
    if (object.contains("keywords")) {
        errors += expect_string_array_property_with_values(object, path, "keywords", {});
    }
    if (const json::value* macros = object.if_contains("macros")) {
        if (!macros->is_object()) {
            errors += fmt::format("{}/macros is not an object\n", path);
        }
    }
    return errors;
}

std::string verify_rule_json_value(const json::value& record, std::string_view path,
                                   QuillmateUUIDMap<std::string>& seen, bool set_uuid_required) {
    if (!record.is_object()) {
        return not_an_object(path);
    }
    const json::object& object = record.get_object();
    std::string errors;
    errors += expect_optional_unique_uuid_properties(seen, object, path, {"uuid"});
    errors += expect_optional_uuid_properties(object, path, {"host_uuid"});
    errors += set_uuid_required ? expect_uuid_properties(object, path, {"set_uuid"})
                                : expect_optional_uuid_properties(object, path, {"set_uuid"});
    errors += expect_optional_timestamp_properties(object, path, {"timestamp", "base_timestamp"});
    errors += expect_optional_number_properties(object, path, {"rank"});
    errors += expect_optional_boolean_properties(object, path, {"enabled", "deleted"});
    errors += expect_optional_string_properties(
        object, path, {"abbreviation", "description", "external_id", "expansion"});
    errors += expect_string_property_with_values(object, path, "abbreviation_type",
                                                 {"text/plain", "text/regex"}, false);
    errors += expect_optional_sha_properties(object, path, {"expansion_sha"});
    // The empty type is what the writer puts out for a rule whose type is
    // unset (the reader takes it as plain text), so it must pass here too.
    if (const json::value* type = object.if_contains("expansion_type");
        type == nullptr || !type->is_string() || !type->get_string().empty()) {
        errors += expect_string_property_with_values(
            object, path, "expansion_type",
            {"text/plain", "text/richtext", "text/rtf", "text/html", "application/pdf", "image/png",
             "image/tiff", "image/jpeg"},
            false);
    }
    errors += expect_string_property_with_values(object, path, "expansion_encoding",
                                                 {"binary", "base64", "quoted-printable"}, false);
    if (object.contains("options")) {
        errors += expect_string_array_property_with_values(
            object, path, "options",
            {"expand_at_word_break", "expand_on_match", "case_ignore", "case_match", "case_apply",
             "chain_none", "chain_previous", "chain_next", "chain_previous_next"});
    }
    if (const json::value* encoding = object.if_contains("expansion_encoding")) {
        if (!encoding->is_string()) {
            errors += fmt::format("{}/expansion_encoding string expected\n", path);
        } else {
            const json::string& name = encoding->get_string();
            if (name == "binary") {
                errors += expect_string_properties(object, path, {"expansion"});
            } else if (name == "base64") {
                errors += expect_base64_properties(object, path, {"expansion"});
            } else if (name == "quoted-printable") {
                errors += expect_quoted_printable_properties(object, path, {"expansion"});
            }
        }
    }
    if (const json::value* tree = object.if_contains("expansion_json")) {
        if (tree->is_object()) {
            // The template language verifies its own tree, with lines that
            // carry the rule's path.
            errors += verify_quillmate_lang_json_value(json::value(tree->get_object()), path);
        } else {
            errors += fmt::format("{}/expansion_json is not an object\n", path);
        }
    }
    return errors;
}

std::string verify_subscription_json_value(const json::value& record, std::string_view path,
                                           QuillmateUUIDMap<std::string>& seen) {
    if (!record.is_object()) {
        return not_an_object(path);
    }
    const json::object& object = record.get_object();
    std::string errors;
    errors += expect_optional_unique_uuid_properties(seen, object, path, {"uuid"});
    errors += expect_optional_uuid_properties(object, path, {"host_uuid", "set_uuid"});
    errors += expect_timestamp_properties(object, path, {"timestamp"});
    errors += expect_optional_timestamp_properties(object, path, {"base_timestamp"});
    errors += expect_url_properties(object, path, {"subscription_url"});
    errors += expect_optional_url_properties(object, path, {"redirection_url"});
    errors += expect_optional_timestamp_properties(
        object, path,
        {"publication_timestamp", "latest_failed_timestamp", "latest_check_timestamp"});
    errors += expect_string_array_property_with_values(object, path, "options",
                                                       {"local", "synced", "paused", "resumed"});
    errors += expect_integer_properties(
        object, path,
        {"recommended_check_interval_secs", "check_interval_secs", "latest_failed_checks_count"});
    errors += expect_optional_string_properties(object, path,
                                                {"external_id", "name", "latest_failed_message"});
    errors += expect_optional_boolean_properties(object, path, {"enabled", "deleted"});
    return errors;
}

std::string verify_variable_json_value(const json::value& record, std::string_view path,
                                       QuillmateUUIDMap<std::string>& seen) {
    if (!record.is_object()) {
        return not_an_object(path);
    }
    const json::object& object = record.get_object();
    std::string errors;
    errors += expect_optional_unique_uuid_properties(seen, object, path, {"uuid"});
    errors += expect_optional_uuid_properties(object, path, {"host_uuid"});
    errors += expect_timestamp_properties(object, path, {"timestamp"});
    errors += expect_optional_timestamp_properties(object, path, {"base_timestamp"});
    errors +=
        expect_scope_property(object, path, "scope", {"expansion", "placeholders", "quicksearch"});
    errors += expect_non_empty_string_properties(object, path, {"name"});
    errors += expect_string_properties(object, path, {"value"});
    errors +=
        expect_string_array_property_with_values(object, path, "options", {"local", "synced"});
    // Written by the variable writer so that a deleted variable stays deleted.
    errors += expect_optional_boolean_properties(object, path, {"enabled", "deleted"});
    return errors;
}

std::string verify_extension_json_value(const json::value& record, std::string_view path,
                                        QuillmateUUIDMap<std::string>& seen) {
    if (!record.is_object()) {
        return not_an_object(path);
    }
    const json::object& object = record.get_object();
    std::string errors;
    errors += expect_optional_unique_uuid_properties(seen, object, path, {"uuid"});
    errors += expect_optional_uuid_properties(object, path, {"host_uuid"});
    errors += expect_optional_timestamp_properties(object, path, {"timestamp", "base_timestamp"});
    errors += expect_non_empty_string_properties(object, path, {"key"});
    errors += expect_optional_boolean_properties(object, path, {"enabled", "deleted"});
    // The owner's user id is read back, so it must be text.
    errors += expect_optional_string_properties(object, path, {"user_id"});
    // `value` is any JSON value: the writer puts out whatever JSON the stored
    // text holds (a string for text that is no JSON), and the reader takes
    // any value back, so refusing scalars here would refuse the core's own
    // documents.
    if (object.contains("reference_uuid")) {
        errors += expect_uuid_properties(object, path, {"reference_uuid"});
    }
    if (object.contains("reference_kind")) {
        errors += expect_string_property_with_values(
            object, path, "reference_kind", {"QuillmateSet", "QuillmateRule", "None"}, true);
    }
    return errors;
}

std::string verify_stats_json_value(const json::value& record, std::string_view path,
                                    QuillmateUUIDMap<std::string>&) {
    if (!record.is_object()) {
        return not_an_object(path);
    }
    const json::object& object = record.get_object();
    std::string errors;
    errors += expect_uuid_properties(object, path, {"rule_uuid", "host_uuid"});
    errors += expect_timestamp_properties(object, path,
                                          {"begin_timestamp", "end_timestamp", "rule_timestamp"});
    errors += expect_integer_properties(object, path, {"expansion_count"});
    return errors;
}

std::string verify_model_json_value(const json::value& document) {
    if (!document.is_object()) {
        return "/ is not an object\n";
    }
    const json::object& object = document.get_object();
    std::string errors;
    QuillmateUUIDMap<std::string> seen;

    errors += expect_timestamp_properties(object, "", {"timestamp"});
    errors += expect_uuid_properties(object, "", {"host_uuid"});
    errors += expect_optional_uuid_properties(object, "", {"synced_directory_uuid"});

    const auto simple = [](auto verify) {
        return [verify](const json::value& record, std::string_view path,
                        QuillmateUUIDMap<std::string>& seen,
                        std::string& errors) { errors += verify(record, path, seen); };
    };

    verify_record_array(object, "hosts", seen, errors, simple(verify_host_json_value));
    verify_record_array(object, "sets", seen, errors,
                        [](const json::value& record, std::string_view path,
                           QuillmateUUIDMap<std::string>& seen, std::string& errors) {
                            errors += verify_set_json_value(record, path, seen);
                            if (!record.is_object()) {
                                return;
                            }
                            const json::value* rules = record.get_object().if_contains("rules");
                            if (rules == nullptr) {
                                return;
                            }
                            const std::string rules_path = fmt::format("{}/rules", path);
                            if (!rules->is_array()) {
                                errors += fmt::format("{} is not an array\n", rules_path);
                                return;
                            }
                            const json::array& array = rules->get_array();
                            for (std::size_t index = 0; index < array.size(); ++index) {
                                errors += verify_rule_json_value(
                                    array[index], fmt::format("{}/{}", rules_path, index), seen,
                                    false);
                            }
                        });
    verify_record_array(
        object, "rules", seen, errors,
        [](const json::value& record, std::string_view path, QuillmateUUIDMap<std::string>& seen,
           std::string& errors) { errors += verify_rule_json_value(record, path, seen, true); });
    verify_record_array(object, "subscriptions", seen, errors,
                        simple(verify_subscription_json_value));
    verify_record_array(object, "variables", seen, errors, simple(verify_variable_json_value));
    verify_record_array(object, "extensions", seen, errors, simple(verify_extension_json_value));
    verify_record_array(object, "expansion_stats", seen, errors, simple(verify_stats_json_value));
    return errors;
}

std::string verify_model_json_string(std::string_view text) {
    std::array<unsigned char, small_arena_first_block> first_block;
    json::monotonic_resource arena(first_block.data(), first_block.size());
    // Parsed here rather than through parse_model_json_string so that a
    // document that is itself a JSON string is reported as not an object
    // instead of being taken for a parser message.
    auto document = parse_json_text(text, &arena);
    if (!document) {
        QM_LOG_ERROR("parsing {} from JSON failed with error: {}", "QuillmateModel",
                     document.error().message);
        return document.error().message;
    }
    return verify_model_json_value(*document);
}

void purge_uuids(json::value& document) {
    if (!document.is_object()) {
        return;
    }
    json::object& object = document.get_object();
    for (const std::string_view key :
         {"hosts", "sets", "rules", "subscriptions", "variables", "extensions"}) {
        json::value* records = object.if_contains(key);
        if (records == nullptr) {
            continue;
        }
        for (json::value& record : records->as_array()) {
            json::object& fields = record.as_object();
            fields.erase("uuid");
            if (key == "sets") {
                if (json::value* rules = fields.if_contains("rules")) {
                    for (json::value& rule : rules->as_array()) {
                        rule.as_object().erase("uuid");
                    }
                }
            }
        }
    }
}

}  // namespace quillmate
