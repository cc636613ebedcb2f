#pragma once
// The usage figures read from the rule and set objects. The set list (not
// this folder's) supplies the sets and, once it keeps them, the last
// expansion of each rule; until then every rule counts as never expanded.
#include <QList>

#include <functional>
#include <memory>
#include <optional>

#include "updates/UsageQuery.h"

class AbbreviationSet;
class Abbreviation;

namespace updates {

class ModelUsageSource final : public UsageSource {
  public:
    using SetsProvider = std::function<QList<std::shared_ptr<AbbreviationSet>>()>;
    // Seconds since 1970 of the rule's last expansion in its set.
    using LastExpansion =
        std::function<std::optional<std::int64_t>(AbbreviationSet&, const Abbreviation&)>;

    explicit ModelUsageSource(SetsProvider sets, LastExpansion lastExpansion = {});
    std::vector<SetFigures> sets() override;

  private:
    SetsProvider provider_;
    LastExpansion lastExpansion_;
};

// A copy of another source's answers, taken on the main thread so that the
// check's worker never walks live sets.
class UsageSnapshot final : public UsageSource {
  public:
    explicit UsageSnapshot(UsageSource& source);
    std::vector<SetFigures> sets() override { return sets_; }
    double keystrokesPerMinute() override { return kpm_; }
    bool iCloudSyncEnabled() override { return iCloud_; }
    bool customSyncedPathSet() override { return customPath_; }
    std::pair<std::int64_t, std::int64_t> assignmentCounts() override { return assignments_; }
    bool setAssignmentsInUse() override { return assignmentsInUse_; }
    std::int64_t hoursSinceLaunch() override { return hours_; }
    std::int64_t daysSinceSupportFolderCreated() override { return days_; }

  private:
    std::vector<SetFigures> sets_;
    double kpm_;
    bool iCloud_, customPath_;
    std::pair<std::int64_t, std::int64_t> assignments_;
    bool assignmentsInUse_;
    std::int64_t hours_, days_;
};

}  // namespace updates
