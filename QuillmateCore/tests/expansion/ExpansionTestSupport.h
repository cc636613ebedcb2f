#pragma once
// Small models for the expansion tests: sets and rules made by hand with
// readable names.
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate::testing {

// Short names for the rule options the tables of cases use.
namespace rule_options {
inline constexpr auto match = QuillmateRuleCaseOption::case_match;
inline constexpr auto ignore = QuillmateRuleCaseOption::case_ignore;
inline constexpr auto on_match = QuillmateRuleExpandOption::expand_on_match;
inline constexpr auto at_break = QuillmateRuleExpandOption::expand_at_word_break;
}  // namespace rule_options

struct RuleSpec {
    std::string abbreviation;
    double rank = 0;
    QuillmateRuleCaseOption case_option{};
    QuillmateRuleExpandOption expand_option{};
    bool regex = false;
};

class TestModel {
  public:
    TestModel() {
        model.string_pool = std::make_shared<string_pool>();
        model.host_uuid = generate_uuid();
    }

    QuillmateSet& add_set(std::string_view name, double rank,
                          std::vector<std::pair<std::string, bool>> applications = {{"*", true}}) {
        QuillmateSet set;
        set.uuid = generate_uuid();
        set.host_uuid = model.host_uuid;
        set.name = model.string_pool->insert(name);
        set.rank = rank;
        set.case_option = QuillmateRuleCaseOption::case_match;
        set.expand_option = QuillmateRuleExpandOption::expand_at_word_break;
        for (auto& [application, active] : applications)
            set.applications.insert_or_assign(application, active);
        names_[set.uuid] = std::string{name};
        return model.sets.emplace(set.uuid, std::move(set)).first->second;
    }

    QuillmateRule& add_rule(const QuillmateUUID& set_uuid, const RuleSpec& spec,
                            std::string name = {}) {
        QuillmateRule rule;
        rule.uuid = generate_uuid();
        rule.timestamp = TimeStamp{std::chrono::microseconds{++clock_}};
        rule.base_timestamp = rule.timestamp;
        rule.abbreviation = spec.abbreviation;
        rule.rank = spec.rank;
        rule.case_option = spec.case_option;
        rule.expand_option = spec.expand_option;
        rule.abbreviation_is_regex = spec.regex;
        rule.expansion_type = QuillmateExpansionType::text_plain;
        rule.extras.set_placement(intern_rule_placement(std::nullopt, model.host_uuid, set_uuid));
        names_[rule.uuid] = name.empty() ? spec.abbreviation : name;
        return model.rules.emplace(rule.uuid, std::move(rule)).first->second;
    }

    // The name a test gave a record, for readable failures.
    std::string name(const QuillmateUUID& uuid) const {
        const auto found = names_.find(uuid);
        return found == names_.end() ? "?" : found->second;
    }

    QuillmateModel model;

  private:
    std::map<QuillmateUUID, std::string> names_;
    long long clock_ = 1'700'000'000'000'000;
};

// Random short texts over a few letters and words (with word breaks,
// capitals and letters beyond ASCII), so that most rules made of them stand
// in each other's way.
class DenseTexts {
  public:
    explicit DenseTexts(unsigned seed) : random_(seed) {}

    // A number from 0 to n - 1.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

    std::string text() {
        static const char* const pieces[] = {"a", "b", "ab", "B", "a b", "b-a", "Ä", "ä", "x"};
        std::string result;
        const std::size_t count = 1 + below(3);
        for (std::size_t i = 0; i < count; ++i)
            result += pieces[below(std::size(pieces))];
        return result;
    }

  private:
    std::mt19937 random_;
};

}  // namespace quillmate::testing
