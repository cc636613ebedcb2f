#include "expansion/SetListNestedRuleLookup.h"

#include "expansion/AbbreviationExpansionRule.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/SetListForExpansion.h"
#include "foundation/Logger.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/RuleModelServices.h"
#include "model/setlist/SetStorage.h"

namespace {

// Keeps the groups a regular-expression match reports instead of handing
// them to the expansion in progress: the processor takes them only for the
// nested rule it expands (and restores its own afterwards).
class CaptureGroupsCatcher {
  public:
    CaptureGroupsCatcher() : saved_(RuleModelServices::current()) {
        RuleModelServices catching = saved_;
        catching.setCaptureGroups = [this](const QStringList& groups) { groups_ = groups; };
        RuleModelServices::install(std::move(catching));
    }
    ~CaptureGroupsCatcher() { RuleModelServices::install(saved_); }
    CaptureGroupsCatcher(const CaptureGroupsCatcher&) = delete;
    CaptureGroupsCatcher& operator=(const CaptureGroupsCatcher&) = delete;

    const std::optional<QStringList>& groups() const { return groups_; }

  private:
    RuleModelServices saved_;
    std::optional<QStringList> groups_;
};

// Tries the rule on the name and answers the length it matched (0: none).
// The rule's own match length is kept: it may be the rule being expanded.
template <typename Match>
std::uint64_t matchLength(Abbreviation& rule, Match&& tryMatch) {
    const std::uint64_t before = rule.lengthOfMatch();
    const std::uint64_t length = tryMatch() ? rule.lengthOfMatch() : 0;
    rule.restoreLengthOfMatch(before);
    return length;
}

NestedRuleMatch matchOf(const Abbreviation& rule, const AbbreviationSet& set, std::uint64_t length) {
    NestedRuleMatch match;
    match.rule = AbbreviationExpansionRule::fromAbbreviation(rule, &set);
    match.lengthOfMatch = static_cast<qsizetype>(length);
    match.caseMeaning = rule.caseMeaning();
    return match;
}

}  // namespace

namespace {

std::function<QList<AbbreviationSet*>()>& setsBeforeTheList() {
    static std::function<QList<AbbreviationSet*>()> sets;
    return sets;
}

}  // namespace

void SetListNestedRuleLookup::setSetsBeforeTheList(std::function<QList<AbbreviationSet*>()> sets) {
    setsBeforeTheList() = std::move(sets);
}

SetStorage* SetListNestedRuleLookup::storage() const {
    return storage_ != nullptr ? storage_ : SetStorage::shared();
}

std::optional<NestedRuleMatch> SetListNestedRuleLookup::findNestedRule(const QString& name) {
    SetStorage* list = storage();
    if ((list == nullptr && !setsBeforeTheList()) || name.isEmpty()) {
        return std::nullopt;
    }
    const QList<AbbreviationSet*> sets =
        list != nullptr ? list->setsWithoutHeaders() : setsBeforeTheList()();
    // Literal rules: the longest match wins, the earlier rule on equal length.
    AbbreviationPtr best;
    const AbbreviationSet* bestSet = nullptr;
    std::uint64_t bestLength = 0;
    for (AbbreviationSet* set : sets) {
        if (!set->setIsEnabled() || set->isRegExSet()) {
            continue;
        }
        for (const AbbreviationPtr& rule : set->list()) {
            if (rule->isRegularExpression() || !rule->isEnabled()) {
                continue;
            }
            const std::uint64_t length =
                matchLength(*rule, [&] { return rule->matchesPattern(name); });
            if (length > bestLength) {
                best = rule;
                bestSet = set;
                bestLength = length;
            }
        }
    }
    if (best) {
        return matchOf(*best, *bestSet, bestLength);
    }
    CaptureGroupsCatcher catcher;
    for (AbbreviationSet* set : sets) {
        if (!set->setIsEnabled()) {
            continue;
        }
        for (const AbbreviationPtr& rule : set->list()) {
            if (!rule->isRegularExpression() || !rule->isEnabled()) {
                continue;
            }
            const std::uint64_t length =
                matchLength(*rule, [&] { return rule->regExMatchesPattern(name); });
            if (length > 0) {
                NestedRuleMatch match = matchOf(*rule, *set, length);
                match.captureGroups = catcher.groups();
                return match;
            }
        }
    }
    Logger::logWithLevel(Logger::Trace, "no nested rule for a name of %@ characters", name.size());
    return std::nullopt;
}

void installSetListExpansionServices() {
    ExpansionServices services = ExpansionProcessor::services();
    services.sets = std::make_shared<SetListForExpansion>();
    services.nesting = std::make_shared<NestedExpansions>(std::make_shared<SetListNestedRuleLookup>());
    ExpansionProcessor::setServices(std::move(services));
}
