#include "commands/QuillmateCommandHandler.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "commands/QuillmateCommandModelSave.h"
#include "context/QuillmateContext.h"
#include "context/QuillmateContextDumps.h"
#include "context/QuillmateContextExpansion.h"
#include "context/QuillmateContextExpansionReports.h"
#include "context/QuillmateContextSettings.h"
#include "context/QuillmateContextSync.h"
#include "context/QuillmateListings.h"
#include "context/QuillmateRecordQueries.h"
#include "import/QuillmateImportContext.h"
#include "import/QuillmateImportPreflight.h"
#include "json/QuillmateJSONCommands.h"
#include "json/QuillmateJSONPayloadSupport.h"
#include "lang/QuillmateLangJSON.h"
#include "model/QuillmateUUIDs.h"
#include "search/QuillmateSearch.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

using boost::json::object;

// Required keys: the JSON library's throwing accessors report a missing key
// or a value of another type, and the exception leaves the handler.
std::string_view required_text(const object& payload, std::string_view key) {
    return internal::as_view(payload.at(key).as_string());
}

bool required_flag(const object& payload, std::string_view key) {
    return payload.at(key).as_bool();
}

// Exact conversion: 1.5 or a number beyond 32 bits raises.
std::int32_t required_index(const object& payload, std::string_view key) {
    return payload.at(key).to_number<std::int32_t>();
}

std::string required_object_text(const object& payload, std::string_view key) {
    return boost::json::serialize(payload.at(key).as_object());
}

std::optional<std::string_view> optional_text(const object& payload, std::string_view key) {
    if (const auto* value = payload.if_contains(key))
        return internal::as_view(value->as_string());
    return std::nullopt;
}

// An optional object argument, passed on as its text; anything else counts
// as absent.
std::string optional_object_text(const object& payload, std::string_view key) {
    if (const auto* value = payload.if_contains(key); value != nullptr && value->is_object())
        return boost::json::serialize(*value);
    return {};
}

// "import": the preflight names the format, and the format alone chooses
// the importer (also for a file the preflight calls not importable).
std::string run_import_command(const object& payload) {
    const std::string_view path = required_text(payload, "file_path");
    const std::string options = optional_object_text(payload, "import_options_json");
    const auto& context = internal::current_context();
    const ImportPreflightReport report = preflight_import_file(path, context.model);
    switch (report.format) {
        case import_format::qset:
            return import_qset(path, options);
        case import_format::atext:
            return import_atext(path, options);
        case import_format::csv:
            return import_csv(path, options);
        case import_format::espanso:
            return import_espanso(path, options);
        case import_format::unknown:
            break;
    }
    QM_LOG_ERROR("can't import {}, unrecognized file format", path);
    return "can't import, unrecognized file format";
}

std::string run_create_search_context(const object& payload) {
    const std::string_view text = required_text(payload, "search_text");
    const std::string options = required_object_text(payload, "search_options_json");
    auto& context = internal::current_context();
    // A search that could not be made answers the nil UUID; its reason is
    // logged by the search.
    const auto created = create_search_context(context.model, text, options);
    return uuid_to_string(created ? *created : QuillmateUUID{});
}

std::string run_rule_listing(const object& payload) {
    const std::string_view search = optional_text(payload, "search_context_uuid").value_or("");
    const std::string_view set = optional_text(payload, "set_uuid").value_or("");
    const bool include_deleted = required_flag(payload, "include_deleted");
    const std::int32_t from = required_index(payload, "from_index_incl");
    const std::int32_t to = required_index(payload, "to_index_excl");
    if (set.empty())
        return get_all_quillmate_set_rules_flat(search, include_deleted, from, to);
    return get_all_quillmate_set_rules(search, set, include_deleted, from, to);
}

// {"output": ..., "evaluation_context_uuid": ...}: the template text
// evaluated in the kept context named by the payload (a UUID that names no
// kept context gives the empty context text, as without the key).
std::string run_evaluation(const object& payload, bool preview) {
    const std::string_view input = required_text(payload, "quillmate_lang_input");
    const QuillmateApplicationID application_id(required_text(payload, "application_id"));
    std::string context_json;
    if (const auto uuid = optional_text(payload, "evaluation_context_uuid"))
        context_json = get_evaluation_context(*uuid);
    const QuillmateLangEvaluationResult result =
        evaluate_quillmate_lang(input, application_id, context_json, preview);
    internal::TransientArena arena;
    object json(arena.storage());
    json.emplace("output", internal::as_json_view(result.text));
    json.emplace("evaluation_context_uuid", uuid_to_string(result.context_uuid));
    return boost::json::serialize(json);
}

// The operation of one executed kind; an empty text for kinds that are not
// executed.
std::string dispatch(const QuillmateCommand& command) {
    const std::string_view kind = command.kind;
    const object& payload = command.payload;
    if (kind == "get_all_local_settings")
        return get_all_local_settings();
    if (kind == "get_local_setting")
        return get_local_setting(required_text(payload, "settings_key"));
    if (kind == "update_local_settings")
        return std::to_string(
            update_local_settings(required_object_text(payload, "local_settings_json")));
    if (kind == "update_synced_dirs_settings")
        return update_synced_dirs_settings(required_object_text(payload, "synced_dirs_json"));
    if (kind == "delete_all_local_settings")
        return delete_all_local_settings() ? "1" : "0";
    if (kind == "save_quillmate_model")
        return internal::save_model_command(payload.at("input_json").as_object());
    if (kind == "import_preflight")
        return import_preflight(required_text(payload, "file_path"));
    if (kind == "import")
        return run_import_command(payload);
    if (kind == "export") {
        const std::string_view path = required_text(payload, "file_path");
        const std::string set_uuids = boost::json::serialize(payload.at("set_uuids"));
        return export_qset(set_uuids, optional_object_text(payload, "export_options_json"), path);
    }
    if (kind == "get_all_quillmate_sets") {
        const bool include_deleted = required_flag(payload, "include_deleted");
        return get_all_quillmate_sets(optional_text(payload, "search_context_uuid").value_or(""),
                                      include_deleted);
    }
    if (kind == "get_all_quillmate_set_rules")
        return run_rule_listing(payload);
    if (kind == "get_quillmate_rule_details")
        return get_quillmate_rule_details(required_text(payload, "rule_uuid"));
    if (kind == "get_all_quillmate_variables")
        return get_all_quillmate_variables(required_flag(payload, "include_deleted"));
    if (kind == "get_quillmate_expansion_stats")
        return get_expansion_stats();
    if (kind == "quillmate_lang_to_json")
        return quillmate_lang_to_json_string(required_text(payload, "quillmate_lang_input"));
    if (kind == "evaluate_quillmate_lang" || kind == "preview_quillmate_lang")
        return run_evaluation(payload, kind == "preview_quillmate_lang");
    if (kind == "create_search_context")
        return run_create_search_context(payload);
    if (kind == "get_search_result")
        return get_search_result(required_text(payload, "search_context_uuid"),
                                 required_object_text(payload, "search_result_options_json"));
    return {};
}

// A rule listing whose "set_uuid" is the empty text asks for the flat list
// of the search's rules, as one without the key does: the key is dropped
// before the payload's UUIDs are checked.
void drop_empty_listing_set(boost::json::value& document) {
    auto* object = document.if_object();
    if (object == nullptr)
        return;
    const auto* kind = object->if_contains("kind");
    if (kind == nullptr || !kind->is_string() ||
        kind->get_string() != "get_all_quillmate_set_rules")
        return;
    auto* payload = object->if_contains("payload");
    if (payload == nullptr || !payload->is_object())
        return;
    const auto* set = payload->get_object().if_contains("set_uuid");
    if (set != nullptr && set->is_string() && set->get_string().empty())
        payload->get_object().erase("set_uuid");
}

}  // namespace

std::string handle_command(std::string_view command_text) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    if (!internal::is_valid_utf8(command_text)) {
        QM_LOG_ERROR("invalid command input JSON: invalid UTF8 input encoding");
        return "invalid UTF8 input encoding";
    }
    if (command_text.starts_with("\xEF\xBB\xBF")) {
        QM_LOG_ERROR("invalid command input JSON: UTF8 begins with BOM");
        return "invalid UTF8 input begins with BOM";
    }
    internal::log_json("command_input", command_text);
    std::string output;
    if (!command_text.empty()) {
        std::optional<QuillmateCommand> command;
        {
            internal::TransientArena arena;
            boost::json::value document = parse_command_json_string(command_text, arena.storage());
            drop_empty_listing_set(document);
            if (std::string errors = verify_command_json_value(document); !errors.empty()) {
                QM_LOG_ERROR("command JSON verification failed:\n{}", errors);
                return errors;
            }
            command = command_from_json_value(document, *context.string_pool);
        }
        if (!command) {
            QM_LOG_ERROR("cannot parse command input JSON");
            return "cannot parse command input JSON";
        }
        output = dispatch(*command);
    }
    internal::log_json("command_output", output);
    return output;
}

}  // namespace quillmate
