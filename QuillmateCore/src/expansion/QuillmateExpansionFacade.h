#pragma once
// The entry points for matching, expanding and evaluating on behalf of a
// caller (the C functions, the command handler and the template language's
// nested-abbreviation marker), written against explicit parts of the core
// context so that this folder does not depend on it: the model, its
// expansion model, the kept results and contexts, and a hook that counts a
// performed expansion in the statistics.
//
// The engine is the template language's nested lookup: it sets itself on
// every evaluation context it makes or reads back. Each expansion or
// evaluation it runs gives all its regular-expression work, nested lookups
// included, one budget of regex_evaluation_allowance; each lookup in it has
// its own regex_lookup_allowance within that.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "expansion/QuillmateExpansionCaches.h"
#include "expansion/QuillmateExpansionFind.h"
#include "expansion/QuillmateExpansionModel.h"
#include "expansion/QuillmateExpansionPerform.h"
#include "lang/QuillmateLangEvaluationContext.h"
#include "lang/QuillmateLangNestedLookup.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// Counts one performed expansion of that rule version.
using QuillmateExpansionCounter =
    std::function<void(const QuillmateLangEvaluationContext& context,
                       const QuillmateUUID& rule_uuid, TimeStamp rule_timestamp)>;

// Nested abbreviations inside nested abbreviations stop here: a chain of
// distinct rules would otherwise recurse once per rule.
inline constexpr std::size_t max_nesting_depth = 32;

struct QuillmateExpansionEnvironment {
    bool initialized = false;
    QuillmateModel* model = nullptr;
    // The expansion model, or, when null, where the engine gets it the first
    // time an operation matches or expands (an owner that builds it on
    // first use).
    QuillmateExpansionModel* expansion_model = nullptr;
    std::function<QuillmateExpansionModel&()> provide_expansion_model;
    // Where the contexts of expansions and evaluations are kept.
    QuillmateEvaluationContextRing* evaluation_contexts = nullptr;
    // May be empty: nothing is counted.
    QuillmateExpansionCounter count_expansion;
    // The host that written-back variables are stamped with; the model's
    // host when nil.
    QuillmateUUID local_host_uuid;
    // "Now" for written-back variables; the system clock when empty.
    std::function<TimeStamp()> now;
};

// What save_context_variables needs of the core context beyond the
// environment. Each hook may be empty (treated as success).
struct QuillmateContextSaveHooks {
    bool demo = false;
    // Held from after the UUID check to the end of the call.
    std::mutex* mutex = nullptr;
    std::function<bool()> save_to_local;
    std::function<bool()> save_to_synced;
    std::function<void()> flush_expansion_stats;
    // The file time printed by the failure messages.
    std::function<std::string()> failure_time_text;
};

class QuillmateExpansionEngine final : public QuillmateLangNestedLookup {
  public:
    explicit QuillmateExpansionEngine(QuillmateExpansionEnvironment environment);

    QuillmateExpansionResult expand_abbreviation(std::string_view input,
                                                 const QuillmateApplicationID& application_id,
                                                 std::string_view rule_uuid_text, bool preview);
    QuillmateExpansionResult expand_abbreviation(std::string_view input,
                                                 QuillmateLangEvaluationContext& context);
    QuillmateExpansionResult find_and_expand_abbreviation(
        std::string_view input, const QuillmateApplicationID& application_id, bool preview);
    QuillmateExpansionResult expand_nested(std::string_view abbreviation,
                                           QuillmateLangEvaluationContext& context);
    QuillmateLangEvaluationResult evaluate(std::string_view text,
                                           const QuillmateApplicationID& application_id,
                                           std::string_view context_json, bool preview);
    bool save_context_variables(std::string_view context_uuid_text, bool flush,
                                const QuillmateContextSaveHooks& hooks);

    // QuillmateLangNestedLookup
    QuillmateUUID find_abbreviation(std::string_view typed_text,
                                    const QuillmateApplicationID& application_id) override;
    QuillmateLangNestedExpansion expand_nested_abbreviation(
        std::string_view typed_text, QuillmateLangEvaluationContext& context) override;

  private:
    // Marks one operation of the engine; the outermost starts a fresh
    // evaluation budget.
    class OperationScope {
      public:
        explicit OperationScope(QuillmateExpansionEngine& engine);
        ~OperationScope();
        OperationScope(const OperationScope&) = delete;
        OperationScope& operator=(const OperationScope&) = delete;

      private:
        QuillmateExpansionEngine& engine_;
    };

    // The evaluation budget while an operation runs, else null.
    QuillmateRegexBudget* evaluation_budget() {
        return operation_depth_ > 0 ? &evaluation_budget_ : nullptr;
    }

    // The environment's expansion model, asked for from its provider once.
    QuillmateExpansionModel& expansion_model();
    void write_back_variables(const QuillmateLangEvaluationContext& context);
    QuillmateLangEvaluationContext make_context(const QuillmateUUID& rule_uuid,
                                                const QuillmateApplicationID& application_id,
                                                bool preview);

    QuillmateExpansionEnvironment environment_;
    QuillmateRegexBudget evaluation_budget_{regex_evaluation_allowance};
    std::size_t operation_depth_ = 0;
};

bool contains_quillmate_lang(std::string_view text);

}  // namespace quillmate
