#include "expansion/QuillmateExpansionStats.h"

#include <limits>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "support/Compression.h"

namespace quillmate {

namespace {

struct RuleFigures {
    std::uint64_t input_length = 0;
    std::uint64_t output_size = 0;
    bool is_correction = false;
};

RuleFigures rule_figures(const QuillmateModel& model, const QuillmateUUID& rule_uuid) {
    RuleFigures figures;
    const auto rule = model.rules.find(rule_uuid);
    if (rule == model.rules.end())
        return figures;
    figures.input_length = rule->second.abbreviation.size();
    if (const auto data = model.expansions.find(rule->second.expansion_sha);
        data != model.expansions.end())
        figures.output_size = expanded_size(data->second.data);
    if (const auto set = model.sets.find(rule->second.extras.set_uuid()); set != model.sets.end())
        figures.is_correction = set->second.purpose == SET_PURPOSE_SPELLING_CORRECTION;
    return figures;
}

}  // namespace

QuillmateExpansionStats sum_expansion_stats(const QuillmateModel& model,
                                            std::span<const QuillmateStats> rows,
                                            const QuillmateUUID& host_uuid) {
    QuillmateExpansionStats stats;
    stats.host_uuid = host_uuid;
    boost::unordered_flat_map<QuillmateUUID, RuleFigures, boost::hash<QuillmateUUID>> figures;
    figures.reserve(rows.size());
    TimeStamp earliest = TimeStamp::max();
    TimeStamp latest = TimeStamp::min();
    for (const QuillmateStats& row : rows) {
        if (row.expansion_count == 0)
            continue;
        auto found = figures.find(row.rule_uuid);
        if (found == figures.end())
            found = figures.emplace(row.rule_uuid, rule_figures(model, row.rule_uuid)).first;
        const RuleFigures& rule = found->second;
        const std::uint64_t count = row.expansion_count;
        if (rule.is_correction) {
            stats.correction_count += count;
            stats.correction_input += count * rule.input_length;
            stats.correction_output += count * rule.output_size;
        } else {
            stats.expansion_count += count;
            stats.expansion_input += count * rule.input_length;
            stats.expansion_output += count * rule.output_size;
        }
        earliest = std::min(earliest, row.begin_timestamp);
        latest = std::max(latest, row.end_timestamp);
    }
    // Every rule seen in a counted row has its figures worked out.
    stats.distinct_rules_used = figures.size();
    if (stats.distinct_rules_used != 0) {
        stats.begin_timestamp = earliest;
        stats.end_timestamp = latest;
    }
    return stats;
}

}  // namespace quillmate
