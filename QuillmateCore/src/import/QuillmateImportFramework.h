#pragma once
// The transaction every importer of foreign files shares: the file checks,
// an import model built beside the live model, the target sets and rules
// found, revived or created, and one commit that writes the host database
// and then swaps the merged model in. Nothing reaches the live model or the
// database unless the whole run succeeded.
//
// The functions take the live model and the host database folder as
// arguments; whoever owns them (the core context) holds its lock around the
// call and refuses when it must (not initialised, demo mode).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "model/QuillmateEnums.h"
#include "model/QuillmateImportTypes.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateError.h"
#include "support/TimeStamp.h"

namespace quillmate {

// The largest foreign file an import reads (64 MiB); larger ones are refused
// before anything is read, so a stray pick of a huge file cannot exhaust
// memory while the context is locked.
inline constexpr std::uint64_t max_import_file_size = 64ull * 1024 * 1024;

// The most sets one foreign file may bring (an aText group with snippets
// becomes a set). Each set costs its own records, indexes and listing; a file
// of tens of thousands of groups is refused before any is built.
inline constexpr std::size_t max_import_sets = 1000;

// Where an import writes: the live model and the folder of the host
// database. An empty folder keeps the result in memory (the caller saves).
struct QuillmateImportTarget {
    QuillmateModel& model;
    std::filesystem::path database_dir;
};

namespace internal {

// Checks the path of a foreign file for the importer named `format` ("CSV",
// "Espanso", ...): valid UTF-8, an existing regular file (symbolic links
// followed) of at most `max_size` bytes. The absolute path, or the error
// with the importer's text ("CSV file does not exist", ...).
QuillmateResult<std::filesystem::path> check_import_file(std::string_view path,
                                                         std::string_view format,
                                                         std::uint64_t max_size);

// One candidate rule as an importer formed it.
struct ImportCandidate {
    std::string_view abbreviation;
    std::string_view expansion;
    QuillmateRuleCaseOption case_option = QuillmateRuleCaseOption::case_match;
    QuillmateRuleExpandOption expand_option = QuillmateRuleExpandOption::expand_on_match;
    // Empty keeps the rule's description (a revived rule's old one).
    std::string_view description;
    // Non-empty: the rule runs a script and is imported disabled; the text
    // says why and names the rule in the result.
    std::string_view disabled_reason;
    // What the expansion text is (HTML from a formatted snippet, else plain).
    QuillmateExpansionType expansion_type = QuillmateExpansionType::text_plain;
    // The rule's identifier in the foreign file; empty keeps the rule's own.
    std::string_view external_id;
};

enum class ImportStoreOutcome : std::uint8_t { imported, already_live };

// How many rules left alone because the set holds them already a set's
// result names; the count holds them all.
inline constexpr std::size_t kNamedAlreadyPresentRules = 100;

// One run: the import model, the result and the lookups that keep finding
// and reviving rules from walking the live model per candidate.
class ImportRun {
  public:
    // `live` is read, never changed; it must outlive the run.
    explicit ImportRun(const QuillmateModel& live);

    // Finds, revives or creates the set of that name and starts its result.
    // The returned index names the set in the calls below.
    std::size_t begin_set(std::string_view name);

    // Finds, revives or creates the candidate's rule in the set: a rule
    // already live there is left alone (already_live, counted as skipped
    // and, the first kNamedAlreadyPresentRules of them, named);
    // otherwise the rule takes the candidate's fields, goes into the import
    // model with its compressed expansion and counts as imported. Either
    // way the abbreviation joins the set's seen abbreviations.
    ImportStoreOutcome store(std::size_t set_index, const ImportCandidate& candidate);

    // Closes the set: with rules imported it goes into the import model.
    // With `record_always` false a set without imported rules is left out
    // of the finished result. Totals grow by the recorded sets' counts.
    void end_set(std::size_t set_index, bool record_always);

    // The result to report: every recorded set, in the order begun.
    QuillmateImportResult finish() const;

    QuillmateImportSetResult& set_result(std::size_t set_index);
    const QuillmateImportResult& result() const { return result_; }
    QuillmateImportResult& result() { return result_; }
    const QuillmateModel& import_model() const { return import_model_; }
    // Hands the import model over (to the commit); the run keeps its result.
    QuillmateModel take_import_model() { return std::move(import_model_); }
    TimeStamp now() const { return now_; }

  private:
    // What the live model holds under one abbreviation of the set.
    struct Existing {
        bool live = false;
        const QuillmateRule* newest_tombstone = nullptr;
    };
    struct OpenSet {
        QuillmateSet set;
        boost::unordered_flat_map<std::string_view, Existing> rules;
        bool recorded = true;
    };

    // Built on the first begin_set: one walk over the live sets and rules,
    // so that a run of many target sets (an aText file of thousands of
    // groups) is not a walk over the whole model per set.
    void index_live_model();

    const QuillmateModel& live_;
    QuillmateModel import_model_;
    TimeStamp now_{};
    QuillmateImportResult result_;
    QuillmateVector<OpenSet> open_sets_;
    bool live_indexed_ = false;
    boost::unordered_flat_map<std::string_view, std::vector<const QuillmateSet*>>
        live_sets_by_name_;
    QuillmateUUIDMap<std::vector<const QuillmateRule*>> live_rules_by_set_;
    // The largest rank of the abbreviation sets in the import model, kept as
    // sets go in: the next new set ranks one above it.
    std::optional<double> largest_import_rank_;
};

// Merges the run's import model into the live model: when anything was
// imported, the new and revived records are written to the host database
// first (when the target names one) and only then merged into the live
// model, newest version per UUID. A failure leaves both as they were. The
// run's import model is used up.
QuillmateResult<void> commit_import(ImportRun& run, QuillmateImportTarget& target);

}  // namespace internal

}  // namespace quillmate
