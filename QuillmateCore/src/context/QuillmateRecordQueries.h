#pragma once
// The rest of the query facade over the current context's model:
// subscriptions, template variables, hosts, data extensions, single rules
// with their expansion, a model cut out by UUIDs and a rule's abbreviation;
// and the one write of the group, updating the local host record.
//
// Reads take no lock (the C interface is called from one thread at a time);
// update_local_host holds the context mutex. Texts are compact JSON, or a
// plain error text such as "QuillmateCore not initialized"; absent records
// give "{}" (rule, host), "null" (data extension) or "" (abbreviation).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmate {

std::int32_t count_quillmate_subscriptions(bool include_deleted);
std::string get_all_quillmate_subscriptions(bool include_deleted);

// The variables of scope "expansion" only.
std::string get_all_quillmate_variables(bool include_deleted);

// The rule JSON with "expansion_encoding" ("binary" for printable text,
// else "base64") and "expansion" when its expansion data can be read.
std::string get_quillmate_rule_details(std::string_view rule_uuid);

std::int32_t count_quillmate_hosts();
std::string get_quillmate_host(std::string_view host_uuid);
std::string get_all_quillmate_hosts();

// Merges the host record into the model and saves it to the local and
// synced databases. Only the local host's record is accepted. True when the
// model changed and both saves succeeded.
bool update_local_host(std::string_view host_json);

// The first enabled, live extension with exactly this key, or "null".
std::string get_data_extension(std::string_view key);
std::string get_all_data_extensions();

// Model JSON of the records with these UUIDs (and the sets of the rules);
// an empty list gives an empty model.
std::string filter_model_data(std::span<const std::string_view> uuid_texts);

// The rule's abbreviation as stored (without the set's prefix and suffix).
std::string get_abbreviation(std::string_view rule_uuid);

}  // namespace quillmate
