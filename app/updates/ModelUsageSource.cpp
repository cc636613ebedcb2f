#include "updates/ModelUsageSource.h"

#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"

namespace updates {

ModelUsageSource::ModelUsageSource(SetsProvider sets, LastExpansion lastExpansion)
    : provider_(std::move(sets)), lastExpansion_(std::move(lastExpansion)) {}

std::vector<SetFigures> ModelUsageSource::sets() {
    std::vector<SetFigures> result;
    if (!provider_) {
        return result;
    }
    const QList<std::shared_ptr<AbbreviationSet>> sets = provider_();
    result.reserve(std::size_t(sets.size()));
    for (const auto& set : sets) {
        if (!set) {
            continue;
        }
        SetFigures figures;
        figures.ruleCount = set->count();
        figures.enabled = set->setIsEnabled();
        figures.containsCorrections = set->containsCorrections();
        figures.subscribed = set->isSubscribed();
        figures.published = set->isPublished();
        figures.regexSet = set->isRegExSet();
        for (const AbbreviationPtr& rule : set->list()) {
            if (!rule) {
                continue;
            }
            RuleFigures r;
            r.expansionType = rule->expansionType();
            r.isHTML = rule->isHTML();
            r.expansionString = rule->expansionString();
            if (lastExpansion_) {
                r.lastExpansionSeconds = lastExpansion_(*set, *rule);
            }
            figures.rules.push_back(std::move(r));
        }
        result.push_back(std::move(figures));
    }
    return result;
}

UsageSnapshot::UsageSnapshot(UsageSource& source)
    : sets_(source.sets()),
      kpm_(source.keystrokesPerMinute()),
      iCloud_(source.iCloudSyncEnabled()),
      customPath_(source.customSyncedPathSet()),
      assignments_(source.assignmentCounts()),
      assignmentsInUse_(source.setAssignmentsInUse()),
      hours_(source.hoursSinceLaunch()),
      days_(source.daysSinceSupportFolderCreated()) {}

}  // namespace updates
