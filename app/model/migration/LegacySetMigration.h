#pragma once
// The one-time move of the older set folder into the core: sets kept as
// ".qmset" bundles beside a "Set Order" list and a "Set Assignment"
// dictionary, and an "Includes" folder of includable files.
//
// The move is complete or it is tried again: the sets are written through
// the store and read back, and only when every set arrived is a completion
// marker written into the core directory. Until the marker exists the
// migration runs at every start and the legacy folder is never changed (it
// is only read). Sets and rules without identities in their archives get
// ones derived from the legacy data, the same at every run, so a run after
// a failed one writes only the rules the core does not hold yet: nothing is
// stored twice, and what the user changed meanwhile stays as it is.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

#include "model/AbbreviationSet.h"

class LWDefaults;
class SetListStore;

namespace LegacySetMigration {

extern const QString markerFileName;       // written into the core directory when done
extern const QString setOrderFileName;     // "Set Order"
extern const QString assignmentFileName;   // "Set Assignment"
extern const QString includesFolderName;   // "Includes"
extern const QString assetsFolderName;     // "Assets"

// The legacy set folder: "SetsFolder" of the support preferences
// "Settings.plist" (a leading "~" expanded), else "Sets" in the support
// folder; empty unless it is an existing folder.
QString legacySetsFolderPath();

struct Environment {
    QString legacyFolder;            // empty: there is none
    QString coreDirectory;           // home of the marker and the "Assets" folder
    LWDefaults* defaults = nullptr;  // older versions kept the two lists here; may be null
};

// A set bundle of the legacy folder that could not be read, and why.
struct UnreadableSet {
    QString path;
    QString reason;
    bool operator==(const UnreadableSet&) const = default;
};

struct ReadSets {
    QList<AbbreviationSetPtr> sets;  // in legacy order, ranked, with their assignments
    qsizetype ruleCount = 0;
    QStringList skipped;             // entry names that were ignored or unreadable
    QList<UnreadableSet> unreadable;  // the unreadable ones among them
    bool usedDefaultsOrder = false;  // the order came from the user defaults
};
// Reads the legacy sets: "conflicted copy" bundles ignored, the first of two
// copies of one subscription kept, the order of "Set Order" (sets it does not
// name follow), ranks from 1 (regular-expression sets from 1001), header sets
// left out, then the assignments. Nothing is written.
ReadSets readLegacySets(const Environment& environment);

// Gives every set an entry, for every application the legacy dictionary
// names ("*" for the empty name), telling whether the set is active there.
void applyApplicationAssignments(const QList<AbbreviationSetPtr>& sets, const QVariantMap& assignments);

struct IncludesCopy {
    QStringList copied;   // relative paths
    QStringList kept;     // already present in the target: left as they were
    QStringList skipped;  // symbolic links and other special entries
    QStringList failed;
};
// Copies the legacy "Includes" folder into "Assets" of the core directory:
// folders recursively, existing files never overwritten, symbolic links
// never followed.
IncludesCopy copyIncludesFolder(const Environment& environment);

struct Outcome {
    enum class Status { AlreadyDone, Migrated, Failed };
    Status status = Status::Failed;
    qsizetype setCount = 0;
    qsizetype ruleCount = 0;
    QString error;  // why the migration will run again at the next start
    QList<AbbreviationSetPtr> sets;
    QStringList skipped;  // legacy entries ignored or unreadable (they stay in the legacy folder)
    // Bundles that could not be read: the migration completes without them,
    // so the user is told which stayed behind and why.
    QList<UnreadableSet> unreadable;
};
bool isDone(const Environment& environment);
// The whole migration; does nothing once the marker exists.
Outcome migrateIfNecessary(const Environment& environment, SetListStore& store);

// Where failures are shown to the user (the application installs a dialog;
// without one they are only logged).
void setFailureReporter(std::function<void(const QString& error)> reporter);
// Where the bundles a completed migration left behind are shown to the user
// (the application installs a dialog; without one they are only logged).
void setUnreadableSetsReporter(std::function<void(const QList<UnreadableSet>& sets)> reporter);
// The text that tells the user which sets stayed behind, with the reasons.
QString unreadableSetsMessage(const QList<UnreadableSet>& sets);
// The migration over this user's folders and settings, as the set list runs
// it before every load; also renames the core's older "Includes" folder.
void migrateSetsToCoreIfNecessary(SetListStore& store);

// At every start: the core's older "Includes" folder becomes "Assets" (when
// "Assets" does not exist yet); the new path goes to "IncludesFolder".
bool migrateIncludesFolderToNewName(const QString& coreDirectory, LWDefaults* defaults);

}  // namespace LegacySetMigration
