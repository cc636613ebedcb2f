#pragma once
// Small builders for the model-operation tests: readable UUIDs and time
// stamps, and records put straight into a model.
#include <chrono>
#include <memory>
#include <string_view>

#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateRecords.h"

namespace quillmate::test {

// A UUID whose text ends in the given byte ("ab000000-...-0000000000NN");
// UUIDs made from larger bytes order after those from smaller ones.
inline QuillmateUUID uuid_of(unsigned char byte, unsigned char kind = 0xab) {
    boost::uuids::uuid uuid{};
    uuid.data[0] = kind;
    uuid.data[15] = byte;
    return QuillmateUUID{uuid};
}

inline TimeStamp at(std::int64_t micros) {
    return TimeStamp{std::chrono::microseconds{micros}};
}

inline QuillmateModel new_model(const QuillmateUUID& host = uuid_of(0xf0, 0x0f)) {
    return make_empty_model(host, std::make_shared<string_pool>());
}

inline QuillmateSet& put_set(QuillmateModel& model, const QuillmateUUID& uuid, double rank = 1.0,
                             std::int64_t time = 1) {
    QuillmateSet set;
    set.uuid = uuid;
    set.timestamp = set.base_timestamp = at(time);
    set.host_uuid = model.host_uuid;
    set.rank = rank;
    set.rule_type = SET_RULE_TYPE_ABBREVIATION_RULES;
    return model.sets.insert_or_assign(uuid, set).first->second;
}

inline QuillmateRule& put_rule(QuillmateModel& model, const QuillmateUUID& uuid,
                               const QuillmateUUID& set_uuid, std::string_view abbreviation,
                               double rank = 0, std::int64_t time = 1) {
    QuillmateRule rule;
    rule.uuid = uuid;
    rule.timestamp = rule.base_timestamp = at(time);
    rule.extras.set_placement(intern_rule_placement(std::nullopt, model.host_uuid, set_uuid));
    rule.abbreviation = std::string{abbreviation};
    rule.rank = rank;
    rule.expansion_type = QuillmateExpansionType::text_plain;
    return model.rules.insert_or_assign(uuid, rule).first->second;
}

}  // namespace quillmate::test
