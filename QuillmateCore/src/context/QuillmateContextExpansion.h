#pragma once
// Finding, expanding and evaluating on the process-wide core context: the
// expansion engine runs over the context's model and expansion model, keeps
// its evaluation contexts in the context's ring of 16 and counts performed
// expansions in the context's statistics cache.
//
// Locking: save_context_variables holds the context mutex from after its
// UUID check to its return. The others take no lock, as the engine changes
// only per-call state, the ring and the caches of the expansion model; the
// C interface calls them from one thread at a time.
#include <cstdint>
#include <string>
#include <string_view>

#include "expansion/QuillmateExpansionPerform.h"
#include "lang/QuillmateLangEvaluationContext.h"
#include "model/QuillmateExpansionRecords.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// The rule whose abbreviation ends the typed input, performed in a new
// evaluation context that is kept. No rule: the input as expansion, a nil
// rule UUID and nothing kept. Not initialised: the input as expansion.
QuillmateExpansionResult find_and_expand_abbreviation(std::string_view input,
                                                      const QuillmateApplicationID& application_id,
                                                      bool preview);

// The named rule performed on the input. A malformed rule UUID, input that
// is not UTF-8 or an uninitialised core give the reason as expansion with a
// nil rule UUID.
QuillmateExpansionResult expand_abbreviation(std::string_view input,
                                             const QuillmateApplicationID& application_id,
                                             std::string_view rule_uuid_text, bool preview);

// The rule whose abbreviation ends the input; nil when none applies.
QuillmateUUID find_abbreviation(std::string_view input,
                                const QuillmateApplicationID& application_id);

// Up to `maximum` rules that the typed input could still be completed to in
// that application, best first. Empty before initialisation, for input that
// is not UTF-8 and for a maximum of 0.
QuillmateVector<QuillmateUUID> find_applicable_abbreviations(
    std::string_view input, const QuillmateApplicationID& application_id, std::uint64_t maximum);

// Template text evaluated in a new context, or in the one the context JSON
// describes (which replaces a kept context of the same UUID). The text is
// the evaluation's output or the reason it was refused (then with a nil
// context UUID).
QuillmateLangEvaluationResult evaluate_quillmate_lang(std::string_view text,
                                                      const QuillmateApplicationID& application_id,
                                                      std::string_view context_json, bool preview);

// Writes the updated variables of a kept context into the model and saves
// it to the local and synced databases; with `flush` the cached expansion
// statistics of a rule's context are written too. False when refused (not
// initialised, demo mode, malformed or unknown UUID) or a save failed.
bool save_context_variables(std::string_view context_uuid_text, bool flush);

// A new evaluation context for the application, kept in the ring; its JSON,
// or "QuillmateCore not initialized".
std::string create_evaluation_context(const QuillmateApplicationID& application_id,
                                      std::string_view rule_uuid_text);

// The JSON of the kept context with that UUID; the empty text when none
// (also for malformed text), "QuillmateCore not initialized" before
// initialisation.
std::string get_evaluation_context(std::string_view context_uuid_text);

}  // namespace quillmate
