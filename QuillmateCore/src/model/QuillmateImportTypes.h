#pragma once
// What one import did, set by set: the records that every importer fills and
// that leave the core as import-result JSON.
#include <cstdint>
#include <string>

#include <boost/unordered/unordered_flat_set.hpp>

#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"
#include "support/TimeStamp.h"

namespace quillmate {

// A candidate rule that was not imported, with the importer's reason.
struct QuillmateImportSkippedRule {
    std::string abbreviation;  // possibly empty
    std::string reason;
};

// One set that received (or was meant to receive) rules.
struct QuillmateImportSetResult {
    QuillmateUUID set_uuid;
    std::string set_name;  // the name under which the set was looked up
    std::int32_t imported_count = 0;
    std::int32_t skipped_count = 0;  // every candidate not imported, whatever the cause
    // Abbreviations already taken into this set during the run, for an
    // importer's duplicate test; never written out.
    boost::unordered_flat_set<std::string> seen_abbreviations;
    // Input lines or rows skipped before they formed a candidate rule.
    QuillmateVector<std::int32_t> skipped_lines;
    // Candidates refused with a reason, in input order.
    QuillmateVector<QuillmateImportSkippedRule> skipped_rules;
    // Rules imported but left disabled until the user has looked at them
    // (they run scripts from the foreign file), with the reason, in input
    // order. Each is also counted in imported_count.
    QuillmateVector<QuillmateImportSkippedRule> disabled_rules;
};

struct QuillmateImportResult {
    QuillmateUUID uuid;     // new for every run
    TimeStamp timestamp{};  // when the run began
    std::int32_t total_imported_count = 0;
    std::int32_t total_skipped_count = 0;
    // One entry per target set, in the order the importer handled them.
    QuillmateVector<QuillmateImportSetResult> imported_sets;
};

// What a file would bring into one set, for a look before importing.
struct QuillmateImportInspectedSet {
    std::string name;
    std::uint32_t rule_count = 0;
};

}  // namespace quillmate
