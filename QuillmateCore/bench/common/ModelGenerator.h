#pragma once
// A realistic model for benchmarks: sets of rules with abbreviations of 2 to
// 12 characters and expansions from a few bytes to a few KiB (plain text
// mostly, some HTML, some pictures, some regular-expression sets), plus a
// few hosts, subscriptions, variables, data extensions and expansion counts.
// The same options and seed always give the same model (UUIDs, texts and
// time stamps included), so runs compare.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/QuillmateRecords.h"

namespace quillmate::bench {

struct ModelGeneratorOptions {
    std::size_t set_count = 100;
    std::size_t rule_count = 10'000;
    // Every n-th set holds regular-expression rules.
    std::size_t regex_set_every = 20;
    // Shares of the rules of abbreviation sets, in percent.
    unsigned html_percent = 5;
    unsigned picture_percent = 2;
    unsigned deleted_percent = 3;
    std::size_t host_count = 3;
    std::size_t subscription_count = 5;
    std::size_t variable_count = 50;
    std::size_t extension_count = 20;
    std::size_t stats_count = 200;
    // When non-zero, every text expansion is plain text of about this many
    // bytes (whole words, so a few more) instead of the mixed lengths.
    std::size_t fixed_expansion_length = 0;
    // Share of the sets that carry a keyword, in percent.
    unsigned keyword_percent = 100;
    // 0: every set lists "*" (and some turn a terminal off). Otherwise each
    // set lists one of this many application identifiers instead.
    std::size_t application_count = 0;
    // Share of rules, in percent, that ignore case (the others match it).
    unsigned caseless_percent = 100;
    // Share of abbreviation rules, in percent, whose abbreviation is made
    // from an earlier one (the same text, or it followed by a word or a
    // digit), so that tables hold real conflicts.
    unsigned conflict_percent = 0;
    // Put before every abbreviation: a large set whose rules all begin
    // alike (as numbered rules made by a tool do).
    std::string abbreviation_prefix;
    std::uint64_t seed = 20240305;
};

// The model's texts live in `pool`; its expansion data holds every rule's
// content, compressed.
QuillmateModel generate_model(const ModelGeneratorOptions& options,
                              std::shared_ptr<string_pool> pool);

}  // namespace quillmate::bench
