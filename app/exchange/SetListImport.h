#pragma once
// Files entering the set list: the dispatch of one file to its reader by
// kind, the placement of what it read at a row (each file's sets at
// consecutive rows, the next file after them), the "-rep" refills, a
// published set taking the place of its older edition, the core's imports
// brought into the list, and the two runs: the batch of a drop (alert on
// failure) and the run of the import sheet (filling an outcome).
//
// Widget-free: what the window does (select a set, show an alert, open the
// subscription sheet) comes in as services. Main thread only.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "exchange/ImportKinds.h"
#include "exchange/ImportOutcome.h"
#include "exchange/ImportedSets.h"
#include "exchange/OwnSetFiles.h"
#include "model/AbbreviationSet.h"
#include "model/ExpansionBlobBatch.h"
#include "model/setlist/SetListStore.h"

class SetStorage;

namespace exchange {

// The core's importers and its loaded sets (the storage bridge by default).
struct CoreImportServices {
    // Each answers the core's result JSON, or an empty text when the core did not answer.
    std::function<QString(const QString& path)> importATextFile;
    std::function<QString(const QString& path)> importCSVFile;
    std::function<QString(const QString& path)> importEspansoFile;
    std::function<QList<AbbreviationSetPtr>()> loadSets;
    // Only the sets with these UUIDs, with their rules (any thread); null:
    // the placement lists the sets itself.
    std::function<QList<AbbreviationSetPtr>(const QStringList& uuids)> loadSetsWithUuids;
    // The set's stored rules; none when the core could not list them.
    std::function<std::optional<QList<AbbreviationPtr>>(AbbreviationSet& set)> loadSetRules;
    // Stores a set read from a file, not yet in the list, with every rule
    // (any thread); nothing when the store is written on the main thread
    // only. Null: sets read from files are stored when placed. The set
    // list's import installs its store's.
    std::function<std::optional<SetSaveAnswer>(AbbreviationSet& set)> storeNewSet;
    // Stores the expansions of the rules a reader made in one batch (any
    // thread). Null: each rule stores its own as it is made.
    SaveBlobs saveBlobs;
    static CoreImportServices fromStorageBridge();
};

// What reading one file gave, before anything of it reaches the set list.
// Reading touches neither the set list nor a window, so a long import reads
// on a thread of its own; the kind is chosen before, on the main thread
// (hidden options decide what a folder is).
struct ReadImportFile {
    QString path;
    ImportKind kind = ImportKind::None;
    std::optional<ImportedSets> sets;   // text, own CSV, the foreign readers, pictures, lists
    std::optional<QString> coreAnswer;  // the core's own imports: stored as they are read
    // The sets the core's answer names, loaded with their rules where the file was read.
    std::optional<QList<AbbreviationSetPtr>> coreSets;
    std::optional<OwnSetRead> own;      // set bundles and compact set files
    // The set of `own` (or the sets of a foreign reader) took new identities
    // and were stored where they were read (rules the store refused keep
    // their mark): placing them only puts them into the list, and a
    // cancelled run still places them.
    bool storedOnRead = false;
    // Where the set of `own` will be placed, planned on the main thread: it
    // is stored with this rank (and this ID when it has none), so that
    // placing it at the planned row changes nothing of what was stored.
    std::optional<double> plannedRank;
    QString plannedUniqueID;
    QVariantMap options;                // compact set files: the file's date
    QString error;                      // the file failed before anything was read
    bool failed() const { return !error.isEmpty(); }
};

// Reads the file of a prepared entry (any thread); an entry that failed
// already comes back as it is.
ReadImportFile readImportFile(ReadImportFile prepared, const CoreImportServices& core);

struct SetListImportServices {
    // The hidden option " import.folder" (folders of pictures).
    std::function<bool()> folderOption;
    // The subscription sheet opened with a URL (built by the subscriptions' sheet).
    std::function<void(const QString& url)> openSubscriptionSheet;
    // A critical alert with one OK button.
    std::function<void(const QString& message, const QString& informative)> showAlert;
    // Keeps a copy of a set in the Trash before its rules are replaced;
    // false when no copy could be kept (the refill then does not happen).
    std::function<bool(AbbreviationSet& set)> keepCopyInTrash;
    // The window shows the list again and selects the set (null: no selection change).
    std::function<void(AbbreviationSet* set)> reloadAndSelect;
    std::function<QDateTime()> now;
    CoreImportServices core;
    // The defaults of the running application for every service left empty.
    static SetListImportServices withDefaults(SetListImportServices given);
};

class SetListImport {
  public:
    SetListImport(SetStorage& storage, SetListImportServices services);

    bool canImportFile(const QString& path) const;
    qsizetype importableFileCount(const QStringList& paths) const;

    // One file at the row; the first set it placed (null on failure, with the
    // reason in lastError()). With deleteOriginal an imported set bundle is
    // removed afterwards; other files stay where they are.
    AbbreviationSetPtr importSingleFile(const QString& path, qsizetype row, bool deleteOriginal);
    const QString& lastError() const { return lastError_; }

    // A drop or an opened document: every file in order, each after the
    // previous one's sets; the failed ones named in one alert. Answers how
    // many files put a set into the list.
    int importSetFiles(const QStringList& paths, qsizetype row, bool deleteOriginals);
    // The run of the import sheet: the same placement, every file's result in
    // the outcome (failures with their reasons, rules switched off), no alert.
    QMImportOutcome importFiles(const QStringList& paths, qsizetype beforeRow);
    // The same run in steps, for a run that reads elsewhere: the kind of each
    // file first (main thread), then each file placed once read, in order.
    ReadImportFile prepareFile(const QString& path) const;
    void beginFiles(qsizetype beforeRow);
    // Plans the placement of a set file's set at the row (main thread).
    void planPlacement(ReadImportFile& prepared, qsizetype row);
    void placeFile(ReadImportFile read);
    QMImportOutcome endFiles();
    const CoreImportServices& coreServices() const { return services_.core; }
    // A URL of the application's scheme that no command took: publications go
    // to the subscription sheet, everything else is refused with an alert.
    void importFromURL(const QString& url);

    // --- The readers' placement (also used by the subscriptions) ---------------------------------
    AbbreviationSetPtr importQmsetFile(const QString& bundlePath, qsizetype row);
    AbbreviationSetPtr importCompactFile(const QString& path, const QString& source, qsizetype row);
    AbbreviationSetPtr importCompactData(const QByteArray& data, const QString& pathOrURL, const QString& source,
                                         const QVariantMap& options, qsizetype row);
    // Text and own CSV: a "-rep" file refills the set of its name.
    AbbreviationSetPtr finishImport(const QString& path, const ImportedSets& read, qsizetype row,
                                    const QString& kind);
    // Every set of the result at consecutive rows from the row (sets stored
    // while they were read keep the identities they were stored under).
    AbbreviationSetPtr insertImportedSets(const ImportedSets& read, qsizetype row,
                                          bool storedOnRead = false);
    // The core's answer brought into the list.
    AbbreviationSetPtr surfaceCoreImportResult(const QString& answer, const QString& kind, const QString& path,
                                               qsizetype row, const QString& sourceName,
                                               const std::optional<QList<AbbreviationSetPtr>>& loaded = std::nullopt);

  private:
    AbbreviationSetPtr dispatch(const QString& path, qsizetype row, bool deleteOriginal);
    AbbreviationSetPtr place(ReadImportFile read, qsizetype row, bool deleteOriginal);
    AbbreviationSetPtr placeQmsetBundle(const QString& bundlePath, const OwnSetRead& read, qsizetype row,
                                        bool storedOnRead = false);
    AbbreviationSetPtr placeCompactRead(const OwnSetRead& read, const QString& pathOrURL, const QString& source,
                                        const QVariantMap& options, qsizetype row, bool storedOnRead = false);
    // A set stored while it was read keeps the identity its rules were
    // stored under, also when its external ID is taken in the list.
    void keepStoredIdentity(AbbreviationSet& set);
    AbbreviationSetPtr fail(const QString& reason);
    AbbreviationSetPtr placePublication(const AbbreviationSetPtr& set, const QString& source, qsizetype row);
    qsizetype clampedRow(qsizetype row);
    qsizetype rowOf(const AbbreviationSet* set);
    qsizetype nextRowAfter(qsizetype index) const;
    void insertAt(const AbbreviationSetPtr& set, qsizetype row);
    // An imported set whose rules are stored already (by the core, or where
    // it was read) into the list, with its origin; storedOnRead false: a new
    // set, stored by its placement.
    void placeImportedSet(const AbbreviationSetPtr& set, qsizetype row, bool storedOnRead);

    SetStorage& storage_;
    SetListImportServices services_;
    QMImportOutcome* pending_ = nullptr;
    // The run in steps.
    QMImportOutcome run_;
    qsizetype runRow_ = 0;
    AbbreviationSetPtr runFirst_;
    QString lastError_;
    qsizetype lastPlacedRow_ = -1;  // the row of the last set the current file placed
};

// The texts of the import and URL alerts.
QString importFailedMessage(qsizetype failures, const QString& firstFailedPath);
// One line of the alert's details: the file's name and why it was refused.
QString importFailureLine(const QString& path, const QString& reason);
// Names the unreadable part (or counts them) of a source whose rest was
// imported; the details list each part with its reason.
QString importSkippedMessage(const QStringList& skipped);
QString unsupportedURLMessage(const QString& url);
// Whether a URL text goes to the subscription sheet.
bool isSubscriptionURL(const QString& url);

}  // namespace exchange
