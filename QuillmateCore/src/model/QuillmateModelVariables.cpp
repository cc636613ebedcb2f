#include "model/QuillmateModelVariables.h"

#include <stdexcept>

#include <boost/unordered/unordered_flat_set.hpp>

#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate {

namespace internal {

namespace {

// Scopes whose values the template language fills afresh on every
// evaluation: keeping them would only store stale copies.
bool scope_is_never_stored(std::string_view scope) {
    return scope == "predefined" || scope == "clipboard";
}

}  // namespace

}  // namespace internal

QuillmatePersistentVariables get_persistent_variables(const QuillmateModel& model) {
    QuillmatePersistentVariables variables;
    variables.reserve(model.variables.size());
    for (const auto& [uuid, variable] : model.variables)
        variables.try_emplace(QuillmateVariableIdentifier{variable.scope, variable.name},
                              variable.value);
    return variables;
}

void upsert_persistent_variables(QuillmateModel& model,
                                 const QuillmatePersistentVariables& variables, TimeStamp time,
                                 const QuillmateUUID& host) {
    if (variables.empty())
        return;
    string_pool& pool = *model.string_pool;

    boost::unordered_flat_set<QuillmateVariableIdentifier, boost::hash<QuillmateVariableIdentifier>>
        seen;
    seen.reserve(variables.size());
    for (auto& [uuid, variable] : model.variables) {
        QuillmateVariableIdentifier identifier{variable.scope, variable.name};
        auto entry = variables.find(identifier);
        if (entry == variables.end())
            continue;
        // Prepared on a copy so that a failure leaves the record as it was.
        QuillmateVariable updated = variable;
        updated.base_timestamp = variable.timestamp;
        updated.timestamp = time;
        updated.host_uuid = host;
        updated.value = entry->second;
        updated.scope = pool.insert(variable.scope);
        updated.name = pool.insert(variable.name);
        seen.insert(std::move(identifier));
        variable = std::move(updated);
    }
    if (seen.size() >= variables.size())
        return;

    for (const auto& [identifier, value] : variables) {
        if (internal::scope_is_never_stored(identifier.scope) || seen.contains(identifier))
            continue;
        QuillmateVariable variable;
        variable.uuid = generate_uuid();
        variable.timestamp = time;
        variable.base_timestamp = time;
        variable.host_uuid = host;
        variable.scope = pool.insert(identifier.scope);
        variable.name = pool.insert(identifier.name);
        variable.value = value;
        variable.access_option = QuillmateAccessOption::unset;
        variable.enabled = true;
        variable.deleted = false;
        model.variables.try_emplace(variable.uuid, std::move(variable));
    }
}

}  // namespace quillmate
