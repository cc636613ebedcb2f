#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace exchange {

// A rule of the file that the import left out, and the importer's reason.
struct QMSkippedRule {
    QString abbreviation;
    QString reason;
};

// What one imported set received: shown as one row of the import summary.
struct QMImportedSetInfo {
    QString name;
    std::int64_t ruleCount = 0;
    std::int64_t skippedCount = 0;
    // The skipped rules the importer named: of many, it names the first
    // (skippedCount says how many there were).
    std::vector<QMSkippedRule> skippedRules = {};
};

// A file of the run that produced no set, with the reason shown to the user.
struct QMFailedImport {
    QString path;
    QString reason;
};

// Rules that arrived switched off because they would run a script: the user
// sees them named in the summary instead of finding them silently disabled.
struct QMSwitchedOffRules {
    QString setName;
    QStringList abbreviations;
};

// The result of one run of the import sheet. The import code fills it while
// it imports each file (counters, set summaries, the source name); the sheet
// reads `succeeded` and `hasFullSummary` to decide whether to close, show a
// summary or show the failures. The record does not keep its own invariants
// (`importedFileCount == coreFileCount + legacyFileCount`, totals equal the
// sums over `sets`): the filling code keeps them.
class QMImportOutcome {
public:
    std::int64_t importedFileCount = 0;
    std::int64_t coreFileCount = 0;
    std::int64_t legacyFileCount = 0;
    std::int64_t failedFileCount = 0;
    std::int64_t totalImportedRules = 0;
    std::int64_t totalSkippedRules = 0;
    std::vector<QMImportedSetInfo> sets;
    std::optional<QString> primarySourceName;
    std::vector<QMFailedImport> failures;
    std::vector<QMSwitchedOffRules> switchedOff;
    // The user stopped the run: the files not placed by then were left out.
    bool cancelled = false;

    // Appends a set summary; the totals are the caller's to add to.
    void addSet(QMImportedSetInfo info);
    // Records the source of one import. The name stays while every call names
    // the same source; two different names leave the record without a name
    // for good.
    void noteSource(const QString &name);
    // Records a file that produced no set: counts it and keeps its reason.
    void addFailure(const QString &path, const QString &reason);
    // Names the rules of a set that were imported switched off.
    void addSwitchedOff(const QString &setName, const QStringList &abbreviations);

    // At least one file produced a set and none failed.
    bool succeeded() const;
    // Every file came through the core's importers, so each set can be listed.
    bool hasFullSummary() const;
    std::int64_t switchedOffRuleCount() const;

private:
    bool sawAnySource_ = false;
};

} // namespace exchange
