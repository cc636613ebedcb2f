#pragma once
// The usage query that travels with the two counter calls, and the same
// figures in the form the crash- and usage-reporting client records. The
// figures come from the user's sets and rules through UsageSource; the
// counters from the settings. The query carries no hardware or machine
// identifier: "uq" keeps its place and stays empty.
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class LWDefaults;

namespace updates {

struct RuleFigures {
    int expansionType = 0;  // 0 plain (or HTML), 1 picture, 2 formatted
    bool isHTML = false;
    QString expansionString;
    // The rule's last expansion in seconds since 1970, nothing when never.
    std::optional<std::int64_t> lastExpansionSeconds;
};

struct SetFigures {
    std::int64_t ruleCount = 0;
    bool enabled = true;
    bool containsCorrections = false;
    bool subscribed = false;
    bool published = false;
    bool regexSet = false;
    std::vector<RuleFigures> rules;
};

// What the query needs beyond the settings. The set list fills it once it
// exists; tests give fixtures.
class UsageSource {
  public:
    virtual ~UsageSource() = default;
    // The sets without header rows, copied so the walk needs no lock.
    virtual std::vector<SetFigures> sets() = 0;
    virtual double keystrokesPerMinute() { return 0; }
    virtual bool iCloudSyncEnabled() { return false; }
    virtual bool customSyncedPathSet() { return false; }
    // Entries of the set assignments other than "*", and those holding no set.
    virtual std::pair<std::int64_t, std::int64_t> assignmentCounts() { return {0, 0}; }
    virtual bool setAssignmentsInUse() { return false; }
    // Whole hours since launch and whole days since the support folder was made.
    virtual std::int64_t hoursSinceLaunch() { return 0; }
    virtual std::int64_t daysSinceSupportFolderCreated() { return 0; }
};

struct UsageFacts {
    QString osRelease;      // the os-release text
    QString language;       // first preferred language without region
    std::int64_t crashes = 0;
};

// The 38 items "name=value" joined by "&", every value percent-encoded.
QString statisticsURLParameter(UsageSource& source, LWDefaults& defaults, const UsageFacts& facts);

// The system as the query names it: PRETTY_NAME of os-release, else NAME and
// VERSION_ID.
QString operatingSystemName(const QString& osReleaseText);

// Crash reports of this program in the folder (names beginning
// "Quillmate_"); 0 when the folder cannot be listed.
std::int64_t numberOfCrashes(const QString& folder);
// Where they lie: "crashes" in the state folder.
QString crashReportFolder();

// A performance transaction of the reporting client, as a plain record.
struct PerformanceTransaction {
    QString name;
    QString operation;
    std::vector<std::pair<QString, std::int64_t>> measurements;
    std::vector<std::pair<QString, QString>> tags;
};
// The usage figures of the migration's transaction, in their order.
void addStatisticsToCrashReportTransaction(PerformanceTransaction& transaction,
                                           UsageSource& source, LWDefaults& defaults,
                                           bool includesFolderInCloudStorage);

}  // namespace updates
