#include "json/QuillmateJSONCommands.h"

#include <boost/json/serialize.hpp>

#include <cstddef>
#include <stdexcept>

#include "json/QuillmateJSONPayloadSupport.h"
#include "json/QuillmateJSONPropertyChecks.h"
#include "json/QuillmateJSONSearch.h"
#include "json/QuillmateJSONVerify.h"
#include "support/JsonParse.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace json = boost::json;
using namespace internal;

// The backing array of a namespace-scope initializer list lives as long as
// the list, i.e. for the whole program.
const std::initializer_list<std::string_view> command_kinds = {
    "get_all_local_settings",
    "get_local_setting",
    "update_local_settings",
    "update_synced_dirs_settings",
    "delete_all_local_settings",
    "save_quillmate_model",
    "import_preflight",
    "import",
    "export",
    "get_all_quillmate_sets",
    "get_all_quillmate_set_rules",
    "get_quillmate_rule_details",
    "get_all_quillmate_variables",
    "get_quillmate_expansion_stats",
    "quillmate_lang_to_json",
    "evaluate_quillmate_lang",
    "preview_quillmate_lang",
    "create_search_context",
    "get_search_result",
    "get_installed_fonts",
};

namespace {

// The payload checks of one kind, appended in the order of its members;
// each family of keys is one check, which reports its first failing key.
// Paths are the document's top, like the command's own keys.
std::string verify_payload_members(std::string_view kind, const json::object& payload) {
    std::string errors;
    if (kind == "get_local_setting") {
        errors += expect_string_properties(payload, "", {"settings_key"});
    } else if (kind == "update_local_settings") {
        errors += expect_object_properties(payload, "", {"local_settings_json"});
    } else if (kind == "update_synced_dirs_settings") {
        errors += expect_object_properties(payload, "", {"synced_dirs_json"});
    } else if (kind == "save_quillmate_model") {
        errors += expect_object_properties(payload, "", {"input_json"});
        if (const json::value* model = payload.if_contains("input_json");
            model != nullptr && model->is_object()) {
            errors += verify_model_json_value(*model);
        }
    } else if (kind == "import_preflight") {
        errors += expect_non_empty_string_properties(payload, "", {"file_path"});
    } else if (kind == "import") {
        errors += expect_non_empty_string_properties(payload, "", {"file_path"});
        errors += expect_optional_object_properties(payload, "", {"import_options_json"});
    } else if (kind == "export") {
        errors += expect_non_empty_string_properties(payload, "", {"file_path"});
        errors += expect_properties(payload, "", {"set_uuids"});
        errors += expect_optional_object_properties(payload, "", {"export_options_json"});
        if (const json::value* set_uuids = payload.if_contains("set_uuids");
            set_uuids != nullptr && !set_uuids->is_array()) {
            errors += "/payload/set_uuids array of UUID strings expected\n";
        }
    } else if (kind == "get_all_quillmate_sets" || kind == "get_all_quillmate_variables") {
        errors += expect_boolean_properties(payload, "", {"include_deleted"});
    } else if (kind == "get_all_quillmate_set_rules") {
        errors += expect_optional_uuid_properties(payload, "", {"set_uuid", "search_context_uuid"});
        errors += expect_boolean_properties(payload, "", {"include_deleted"});
        errors += expect_integer_properties(payload, "", {"from_index_incl", "to_index_excl"});
    } else if (kind == "quillmate_lang_to_json") {
        errors += expect_string_properties(payload, "", {"quillmate_lang_input"});
    } else if (kind == "evaluate_quillmate_lang" || kind == "preview_quillmate_lang") {
        errors += expect_string_properties(payload, "", {"quillmate_lang_input", "application_id"});
        errors += expect_optional_uuid_properties(payload, "", {"evaluation_context_uuid"});
    } else if (kind == "create_search_context") {
        errors += expect_string_properties(payload, "", {"search_text"});
        errors += expect_object_properties(payload, "", {"search_options_json"});
        if (const json::value* options = payload.if_contains("search_options_json");
            options != nullptr && options->is_object()) {
            errors += verify_search_options_json_value(*options);
        }
    } else if (kind == "get_search_result") {
        errors += expect_uuid_properties(payload, "", {"search_context_uuid"});
        errors += expect_object_properties(payload, "", {"search_result_options_json"});
    }
    return errors;
}

// Kinds whose commands carry no verified payload: anything the handler reads
// from them is its own affair.
bool kind_has_payload_members(std::string_view kind) {
    bool known = false;
    for (const std::string_view candidate : command_kinds) {
        known = known || candidate == kind;
    }
    return known && kind != "get_all_local_settings" && kind != "delete_all_local_settings" &&
           kind != "get_quillmate_rule_details" && kind != "get_quillmate_expansion_stats" &&
           kind != "get_installed_fonts";
}

}  // namespace

json::value parse_command_json_string(std::string_view text, json::storage_ptr storage) {
    auto parsed = parse_json_text(text, storage);
    if (!parsed) {
        QM_LOG_ERROR("parsing QuillmateCommand from JSON failed with error: {}",
                     parsed.error().message);
        return failed_parse_value(parsed.error().message, std::move(storage));
    }
    return std::move(*parsed);
}

std::string verify_command_json_string(std::string_view text) {
    return internal::verify_json_text(text, parse_command_json_string, verify_command_json_value);
}

std::string verify_command_json_value(const json::value& document) {
    if (!document.is_object()) {
        return "/ is not an object\n";
    }
    const json::object& object = document.get_object();
    std::string errors =
        expect_string_property_with_values(object, "", "kind", command_kinds, true);

    const json::value* kind = object.if_contains("kind");
    if (kind == nullptr || !kind->is_string() ||
        !kind_has_payload_members(as_view(kind->get_string()))) {
        return errors;
    }
    const std::string payload_error = expect_object_properties(object, "", {"payload"});
    if (!payload_error.empty()) {
        return errors + payload_error;
    }
    return errors +
           verify_payload_members(as_view(kind->get_string()), object.at("payload").get_object());
}

std::optional<QuillmateCommand> command_from_json_value(const json::value& document,
                                                        string_pool& pool) {
    try {
        const json::object& object = document.as_object();
        QuillmateCommand command;
        command.kind = pool.insert(as_view(object.at("kind").as_string()));
        if (const json::value* payload = object.if_contains("payload")) {
            const json::object& source = payload->as_object();
            // Parsed text never holds one; a payload built in memory could,
            // and the handler writes payload members back out as text.
            if (contains_non_finite_number(*payload)) {
                throw std::invalid_argument("payload holds a number that is not finite");
            }
            command.payload = json::object(source, json::storage_ptr());
        }
        return command;
    } catch (const std::exception& error) {
        QM_LOG_ERROR("converting QuillmateCommand from JSON failed with error: {}", error.what());
        return std::nullopt;
    }
}

json::object error_to_json_value(std::string_view code, std::string_view message,
                                 json::storage_ptr storage) {
    json::object error(storage);
    error.reserve(2);
    error.emplace("code", as_json_view(code));
    error.emplace("message", as_json_view(message));
    json::object document(std::move(storage));
    document.emplace("error", std::move(error));
    return document;
}

std::string error_to_json_string(std::string_view code, std::string_view message) {
    internal::TransientArena arena;
    return json::serialize(error_to_json_value(code, message, arena.storage()));
}

}  // namespace quillmate
