#include "exchange/SetListImport.h"

#include "exchange/subscriptions/SubscriptionURLs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <exception>

#include "exchange/OwnSetFiles.h"
#include "exchange/TextImporters.h"
#include "exchange/foreign/ForeignImporters.h"
#include "foundation/Logger.h"
#include "foundation/QMOptions.h"
#include "model/SetListDetached.h"
#include "model/setfiles/SetArchive.h"
#include "model/setfiles/SetFiles.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/QMCore.h"
#include "model/subscriptions/PublisherIdentity.h"
#include "model/subscriptions/SetListSubscriptionServices.h"
#include "model/subscriptions/SubscriptionDownload.h"
#include "model/subscriptions/SubscriptionSchedule.h"
#include "model/subscriptions/SubscriptionTrust.h"

namespace exchange {
namespace {

using Set = AbbreviationSet;

QString tr(const char* text) { return QCoreApplication::translate("Import", text); }

bool isRepPath(const QString& path) { return path.endsWith(QLatin1String("-rep")); }

// The keys a new edition never changes on the subscribed set: the
// subscriber's own settings for it.
const QStringList& subscriberKeys() {
    static const QStringList keys = {Set::enabledKey,
                                     Set::prefixKey,
                                     Set::suffixKey,
                                     Set::expansionSoundKey,
                                     Set::quickSearchAbbreviationKey,
                                     Set::quickSearchExpansionKey,
                                     Set::quickSearchKeywordKey,
                                     Set::subscriptionPausedKey,
                                     Set::subscriptionOverriddenCheckIntervalKey};
    return keys;
}

// A copy of the set as a bundle, moved to the user's Trash.
bool keepBundleCopyInTrash(Set& set) {
    QTemporaryDir folder;
    if (!folder.isValid()) {
        return false;
    }
    QString name = set.visibleName();
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    const QString bundle = folder.filePath(
        QStringLiteral("%1 %2.qmset").arg(name, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"))));
    if (!SetFiles::exportQmset(set, bundle, QDateTime::currentDateTimeUtc())) {
        return false;
    }
    return QFile::moveToTrash(bundle);
}

QString fileURLText(const QString& path) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

bool sameUuid(const QString& a, const QString& b) {
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

QStringList namedRuleAbbreviations(const QJsonValue& value) {
    QStringList names;
    for (const QJsonValue& item : value.toArray()) {
        if (item.isObject()) {
            names.append(item.toObject().value(QStringLiteral("abbreviation")).toString());
        }
    }
    return names;
}

// Rules read from a set file are new to the store: each is written with its
// set when the set is placed (read from an archive, they carry no mark, and
// only the set record would have been stored).
void markRulesForSaving(const AbbreviationSet& set) {
    for (const AbbreviationPtr& rule : set.list()) {
        rule->setMustSave(true);
    }
}

// A set read from a set file is a copy: it takes new identities, and its
// rules are new to the store. Where the store can be written from the
// reading thread, the set and every rule are stored there, so that placing
// a large set on the main thread writes only the set's record.
void storeReadSet(ReadImportFile& read, const CoreImportServices& core) {
    if (!core.storeNewSet || !read.own || !read.own->set || read.own->publication) {
        return;
    }
    // A "-rep" bundle replaces a set of the list by name, which may be
    // refused: it is stored only once placed.
    if (read.kind == ImportKind::QmsetBundle && isRepPath(read.path)) {
        return;
    }
    AbbreviationSet& set = *read.own->set;
    if (read.kind == ImportKind::QmsetBundle) {
        set.setVisibleName(setNameForImportPath(read.path));
    }
    PublisherIdentity::renewAllUUIDs(set);
    if (read.plannedRank) {
        set.setRank(*read.plannedRank);
    }
    if (set.uniqueIDIfPresent().isEmpty() && !read.plannedUniqueID.isEmpty()) {
        set.setUniqueID(read.plannedUniqueID);
    }
    set.setupPrefixesAndSuffixes();
    for (const AbbreviationPtr& rule : set.list()) {
        rule->setContainingSet(&set);
    }
    markRulesForSaving(set);
    const std::optional<SetSaveAnswer> answer = core.storeNewSet(set);
    // Without an answer nothing was written: the placement stores it as before.
    read.storedOnRead = answer.has_value();
    if (answer && !answer->confirmed) {
        // The refused rules keep their mark: the placement's save sends them again.
        Logger::logWithLevel(Logger::Warning, "set read from %@ not stored while reading: %@",
                             QFileInfo(read.path).fileName(), answer->reason);
    }
}

// The sets a foreign reader made (not a text or CSV file, which may refill a
// set of the list) are new as well: where the store can be written from the
// reading thread, each is stored there with every rule, the first at the
// rank and ID planned for its place, so that placing them writes only their
// records.
void storeForeignSets(ReadImportFile& read, const CoreImportServices& core) {
    if (!core.storeNewSet || !read.sets || read.sets->failed() || read.kind == ImportKind::Text ||
        read.kind == ImportKind::OwnCSV) {
        return;
    }
    bool first = true;
    for (const AbbreviationSetPtr& set : read.sets->sets) {
        if (first && read.plannedRank) {
            set->setRank(*read.plannedRank);
        }
        if (first && set->uniqueIDIfPresent().isEmpty() && !read.plannedUniqueID.isEmpty()) {
            set->setUniqueID(read.plannedUniqueID);
        }
        first = false;
        set->setupPrefixesAndSuffixes();
        for (const AbbreviationPtr& rule : set->list()) {
            rule->setContainingSet(set.get());
        }
        const std::optional<SetSaveAnswer> answer = core.storeNewSet(*set);
        if (!answer) {
            // The store is written on the main thread only: the placement stores them.
            return;
        }
        read.storedOnRead = true;
        if (!answer->confirmed) {
            // The refused rules keep their mark: the placement's save sends them again.
            Logger::logWithLevel(Logger::Warning, "set read from %@ not stored while reading: %@",
                                 QFileInfo(read.path).fileName(), answer->reason);
        }
    }
}

// The set UUIDs a core import's answer names.
QStringList importedSetUuids(const QString& answer) {
    QStringList uuids;
    const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8());
    for (const QJsonValue& value : document.object().value(QStringLiteral("imported_sets")).toArray()) {
        const QJsonValue uuid = value.toObject().value(QStringLiteral("set_uuid"));
        if (uuid.isString()) {
            uuids.append(uuid.toString());
        }
    }
    return uuids;
}

}  // namespace

CoreImportServices CoreImportServices::fromStorageBridge() {
    CoreImportServices services;
    services.importATextFile = [](const QString& path) { return QMCore::importATextFile(path); };
    // Without options the core decides whether the first row names the
    // columns, as it does for the command-line import: a header row never
    // becomes a rule.
    services.importCSVFile = [](const QString& path) { return QMCore::importCSVFileOptions(path, std::nullopt); };
    services.importEspansoFile = [](const QString& path) { return QMCore::importEspansoFile(path); };
    services.saveBlobs = [](const QList<QByteArray>& contents) {
        return QMCore::saveBlobs(contents);
    };
    services.loadSets = [] { return QMCore::loadSets(); };
    services.loadSetRules = [](Set& set) { return QMCore::fetchSetRules(set); };
    services.loadSetsWithUuids = [](const QStringList& uuids) { return QMCore::loadSetsWithUuids(uuids); };
    return services;
}

SetListImportServices SetListImportServices::withDefaults(SetListImportServices given) {
    if (!given.folderOption) {
        given.folderOption = [] { return QMOptions::hasOption(QMOptions::importFolder); };
    }
    if (!given.openSubscriptionSheet) {
        given.openSubscriptionSheet = [](const QString& url) {
            Logger::logWithLevel(Logger::Warning, "no subscription sheet to open for %@",
                                 SubscriptionState::urlForLog(url));
        };
    }
    if (!given.showAlert) {
        given.showAlert = [](const QString& message, const QString&) {
            Logger::logWithLevel(Logger::Warning, "import alert: %@", message);
        };
    }
    if (!given.keepCopyInTrash) {
        given.keepCopyInTrash = keepBundleCopyInTrash;
    }
    if (!given.reloadAndSelect) {
        given.reloadAndSelect = [](Set*) {};
    }
    if (!given.now) {
        given.now = [] { return QDateTime::currentDateTimeUtc(); };
    }
    if (!given.core.loadSets) {
        given.core = CoreImportServices::fromStorageBridge();
    }
    return given;
}

SetListImport::SetListImport(SetStorage& storage, SetListImportServices services)
    : storage_(storage), services_(SetListImportServices::withDefaults(std::move(services))) {
    if (!services_.core.storeNewSet) {
        services_.core.storeNewSet = [store = &storage_.store()](Set& set) {
            return store->saveNewSetFromAnyThread(set);
        };
    }
}

bool SetListImport::canImportFile(const QString& path) const {
    return exchange::canImportFile(path, services_.folderOption());
}

qsizetype SetListImport::importableFileCount(const QStringList& paths) const {
    return std::count_if(paths.cbegin(), paths.cend(), [this](const QString& path) { return canImportFile(path); });
}

AbbreviationSetPtr SetListImport::fail(const QString& reason) {
    lastError_ = reason;
    return nullptr;
}

qsizetype SetListImport::clampedRow(qsizetype row) {
    const qsizetype length = storage_.setsWithHeaders().size();
    return row < 1 ? 0 : std::min(row, length);
}

qsizetype SetListImport::rowOf(const Set* set) {
    const QList<AbbreviationSetPtr>& list = storage_.setsWithHeaders();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].get() == set) {
            return i;
        }
    }
    return -1;
}

// --- One file -------------------------------------------------------------------------------------------

qsizetype SetListImport::nextRowAfter(qsizetype index) const {
    // A file of several sets: the next file goes after the last of them.
    return std::max(index + 1, lastPlacedRow_ + 1);
}

void SetListImport::insertAt(const AbbreviationSetPtr& set, qsizetype row) {
    storage_.insertSetAtIndex(set, row);
    lastPlacedRow_ = std::max(lastPlacedRow_, rowOf(set.get()));
}

void SetListImport::placeImportedSet(const AbbreviationSetPtr& set, qsizetype row, bool storedOnRead) {
    if (!storedOnRead) {
        insertAt(set, row);
        SubscriptionTrust::recordSetOrigin(set->uuid(), SubscriptionTrust::SetOrigin::Imported);
        return;
    }
    // Its identity is stored already: the origin is written first, since
    // the set's record, written beside the main thread by the placement,
    // would hold this write to the core back until it has ended.
    SubscriptionTrust::recordSetOrigin(set->uuid(), SubscriptionTrust::SetOrigin::Imported);
    storage_.insertStoredSetAtIndex(set, row);
    lastPlacedRow_ = std::max(lastPlacedRow_, rowOf(set.get()));
}

AbbreviationSetPtr SetListImport::importSingleFile(const QString& path, qsizetype row, bool deleteOriginal) {
    lastError_.clear();
    lastPlacedRow_ = -1;
    if (!canImportFile(path)) {
        Logger::logWithLevel(Logger::Trace, "cannot import %@", path);
        return fail(entryKindAt(path) == EntryKind::Missing ? tr("the file does not exist")
                                                            : tr("this kind of file cannot be imported"));
    }
    AbbreviationSetPtr result = dispatch(path, row, deleteOriginal);
    if (!result && lastError_.isEmpty()) {
        lastError_ = tr("the file could not be imported");
    }
    return result;
}

ReadImportFile SetListImport::prepareFile(const QString& path) const {
    ReadImportFile prepared;
    prepared.path = path;
    const EntryKind entry = entryKindAt(path);
    if (!canImportFile(path)) {
        prepared.error = entry == EntryKind::Missing ? tr("the file does not exist")
                                                     : tr("this kind of file cannot be imported");
        return prepared;
    }
    if (entry == EntryKind::Missing) {
        prepared.error = tr("the file does not exist");
        return prepared;
    }
    prepared.kind = importKindForPath(path, entry == EntryKind::Folder, services_.folderOption());
    Logger::logWithLevel(Logger::Trace, "import by kind: %@", QString::fromLatin1(importKindName(prepared.kind)));
    if (prepared.kind == ImportKind::None) {
        prepared.error = tr("this kind of file cannot be imported");
    }
    return prepared;
}

ReadImportFile readImportFile(ReadImportFile read, const CoreImportServices& core) {
    if (read.failed()) {
        return read;
    }
    const QString& path = read.path;
    // The sets read here reach the list only when placed (on the main
    // thread, which owns the list's state): until then no rule or set made
    // here announces a change to the list, asks it for its sets or
    // schedules a save there.
    const SetListDetached detached;
    const auto foreignRead = [&](foreign::ForeignKind foreignKind) {
        const FileImporter importer = foreign::foreignImporter(foreignKind);
        if (!importer) {
            read.error = tr("no importer for this kind yet");
            return;
        }
        read.sets = importer(path);
    };
    // The rules a reader makes keep their expansions, stored below in one
    // batch; set files are stored whole while they are read.
    std::optional<HeldBackBlobSaves> heldBack;
    if (core.saveBlobs && read.kind != ImportKind::QmsetBundle &&
        read.kind != ImportKind::CompactSetFile) {
        heldBack.emplace();
    }
    switch (read.kind) {
        case ImportKind::QmsetBundle: read.own = readSetBundle(path); break;
        case ImportKind::TextExpanderBundle: foreignRead(foreign::ForeignKind::TextExpanderBundle); break;
        case ImportKind::AlfredSnippets: foreignRead(foreign::ForeignKind::AlfredSnippets); break;
        case ImportKind::PictureFolder: read.sets = importPictureFolder(path); break;
        case ImportKind::CompactSetFile: {
            const std::optional<QByteArray> data = readRegularFile(path);
            if (!data) {
                Logger::logWithLevel(Logger::Info, "Cannot read qmimport/qmpubset file");
                read.error = tr("the file cannot be read");
                break;
            }
            const QDateTime modified = QFileInfo(path).lastModified();
            if (modified.isValid()) {
                read.options.insert(Set::fileStampKey, SetArchive::defaultFormatText(modified.toUTC()));
            }
            read.own = readCompactSetData(*data, path);
            break;
        }
        case ImportKind::AutoList: read.sets = importAutoFile(path); break;
        case ImportKind::SpellCatcherXML: foreignRead(foreign::ForeignKind::SpellCatcher); break;
        case ImportKind::Text: read.sets = importTextFile(path); break;
        case ImportKind::OwnCSV: read.sets = importCSVFile(path); break;
        case ImportKind::CoreCSV: read.coreAnswer = core.importCSVFile(path); break;
        case ImportKind::TextExpanderFile: foreignRead(foreign::ForeignKind::TextExpanderFile); break;
        case ImportKind::AText: {
            const std::optional<QByteArray> head = readRegularFile(path);
            if (!head) {
                read.error = tr("the file cannot be read");
            } else if (foreign::aTextDataIsLegacy(*head)) {
                foreignRead(foreign::ForeignKind::ATextLegacy);
            } else {
                read.coreAnswer = core.importATextFile(path);
            }
            break;
        }
        case ImportKind::ATextJSON: {
            const std::optional<QByteArray> data = readRegularFile(path);
            if (!data || !dataLooksLikeATextJSON(*data)) {
                Logger::logWithLevel(Logger::Warning,
                                     "refused .json import: content does not match any known importer (%@)", path);
                read.error = tr("the JSON file is not an aText document");
                break;
            }
            read.coreAnswer = core.importATextFile(path);
            break;
        }
        case ImportKind::TypeIt4Me: foreignRead(foreign::ForeignKind::TypeIt4Me); break;
        case ImportKind::MicrosoftACL: foreignRead(foreign::ForeignKind::MicrosoftACL); break;
        case ImportKind::TextSubstitutions: foreignRead(foreign::ForeignKind::TextSubstitutions); break;
        case ImportKind::Espanso: read.coreAnswer = core.importEspansoFile(path); break;
        case ImportKind::PhraseExpress: foreignRead(foreign::ForeignKind::PhraseExpress); break;
        case ImportKind::None: read.error = tr("this kind of file cannot be imported"); break;
    }
    if (heldBack) {
        heldBack.reset();
        if (read.sets && !read.sets->failed()) {
            storeExpansionBlobs(read.sets->sets, core.saveBlobs);
        }
    }
    storeReadSet(read, core);
    storeForeignSets(read, core);
    // What the core stored is listed here too, so that the placement only
    // puts the sets into the list.
    if (read.coreAnswer && core.loadSetsWithUuids) {
        const QStringList uuids = importedSetUuids(*read.coreAnswer);
        if (!uuids.isEmpty()) {
            read.coreSets = core.loadSetsWithUuids(uuids);
        }
    }
    return read;
}

AbbreviationSetPtr SetListImport::dispatch(const QString& path, qsizetype row, bool deleteOriginal) {
    return place(readImportFile(prepareFile(path), services_.core), row, deleteOriginal);
}

AbbreviationSetPtr SetListImport::place(ReadImportFile read, qsizetype row, bool deleteOriginal) {
    if (read.failed()) {
        return fail(read.error);
    }
    const QString& path = read.path;
    switch (read.kind) {
        case ImportKind::QmsetBundle: {
            AbbreviationSetPtr set = placeQmsetBundle(path, *read.own, row, read.storedOnRead);
            if (set && deleteOriginal && !QDir(path).removeRecursively()) {
                Logger::logWithLevel(Logger::Trace, "could not delete original of %@ after importing", path);
            }
            return set;
        }
        case ImportKind::CompactSetFile:
            return placeCompactRead(*read.own, path, QString(), read.options, row, read.storedOnRead);
        case ImportKind::Text: return finishImport(path, *read.sets, row, QStringLiteral("text"));
        case ImportKind::OwnCSV: return finishImport(path, *read.sets, row, QStringLiteral("CSV"));
        case ImportKind::CoreCSV:
            return surfaceCoreImportResult(*read.coreAnswer, QStringLiteral("CSV"), path, row, tr("CSV"),
                                           read.coreSets);
        case ImportKind::AText:
        case ImportKind::ATextJSON:
            if (read.coreAnswer) {
                return surfaceCoreImportResult(*read.coreAnswer, QStringLiteral("aText"), path, row, tr("aText"),
                                               read.coreSets);
            }
            break;
        case ImportKind::Espanso:
            return surfaceCoreImportResult(*read.coreAnswer, QStringLiteral("Espanso"), path, row, tr("Espanso"),
                                           read.coreSets);
        default: break;
    }
    if (read.sets) {
        return insertImportedSets(*read.sets, row, read.storedOnRead);
    }
    return fail(tr("this kind of file cannot be imported"));
}

// --- Runs ------------------------------------------------------------------------------------------------

int SetListImport::importSetFiles(const QStringList& paths, qsizetype row, bool deleteOriginals) {
    row = clampedRow(row);
    AbbreviationSetPtr first;
    int counted = 0;
    qsizetype failures = 0;
    QString firstFailed;
    QStringList reasons;
    try {
        for (const QString& path : paths) {
            lastError_.clear();
            const AbbreviationSetPtr set = importSingleFile(path, row, deleteOriginals);
            if (!set) {
                if (failures++ == 0) {
                    firstFailed = path;
                }
                Logger::logWithLevel(Logger::Warning, "import of a file failed: %@", lastError_);
                reasons << importFailureLine(path, lastError_);
                continue;
            }
            if (!first) {
                first = set;
            }
            const qsizetype index = rowOf(set.get());
            if (index >= 0) {
                ++counted;
                row = nextRowAfter(index);
            }
        }
    } catch (const std::exception& error) {
        Logger::logWithLevel(Logger::Error, "import exception: %@", QString::fromUtf8(error.what()));
        return 0;
    }
    if (first) {
        services_.reloadAndSelect(rowOf(first.get()) >= 0 ? first.get() : nullptr);
    }
    if (failures > 0) {
        // The window says why, not only standard error.
        services_.showAlert(importFailedMessage(failures, firstFailed), reasons.join(QLatin1Char('\n')));
    }
    return counted;
}

QMImportOutcome SetListImport::importFiles(const QStringList& paths, qsizetype beforeRow) {
    beginFiles(beforeRow);
    for (const QString& path : paths) {
        placeFile(readImportFile(prepareFile(path), services_.core));
    }
    return endFiles();
}

void SetListImport::beginFiles(qsizetype beforeRow) {
    run_ = QMImportOutcome();
    pending_ = &run_;
    runRow_ = clampedRow(beforeRow);
    runFirst_.reset();
}

void SetListImport::planPlacement(ReadImportFile& prepared, qsizetype row) {
    // Text and CSV files may refill a set of the list; every other kind
    // makes a new set, placed at the row.
    const bool newSet = prepared.kind != ImportKind::Text && prepared.kind != ImportKind::OwnCSV &&
                        !(prepared.kind == ImportKind::QmsetBundle && isRepPath(prepared.path));
    if (prepared.failed() || !newSet) {
        return;
    }
    prepared.plannedRank = storage_.rankForNewSetAtIndex(clampedRow(row));
    prepared.plannedUniqueID = storage_.makeUniqueSetID();
}

void SetListImport::placeFile(ReadImportFile read) {
    const QString path = read.path;
    lastError_.clear();
    lastPlacedRow_ = -1;
    try {
        const std::size_t setsBefore = run_.sets.size();
        AbbreviationSetPtr set = place(std::move(read), runRow_, false);
        if (!set && lastError_.isEmpty()) {
            lastError_ = tr("the file could not be imported");
        }
        if (!set) {
            run_.addFailure(path, lastError_);
            return;
        }
        if (!runFirst_) {
            runFirst_ = set;
        }
        ++run_.importedFileCount;
        if (run_.sets.size() > setsBefore) {
            ++run_.coreFileCount;
        } else {
            ++run_.legacyFileCount;
        }
        const qsizetype index = rowOf(set.get());
        if (index >= 0) {
            runRow_ = nextRowAfter(index);
        }
    } catch (const std::exception& error) {
        Logger::logWithLevel(Logger::Error, "import exception: %@", QString::fromUtf8(error.what()));
        run_.addFailure(path, tr("the file could not be imported"));
    }
}

QMImportOutcome SetListImport::endFiles() {
    if (runFirst_) {
        services_.reloadAndSelect(rowOf(runFirst_.get()) >= 0 ? runFirst_.get() : nullptr);
    }
    pending_ = nullptr;
    runFirst_.reset();
    QMImportOutcome outcome = std::move(run_);
    run_ = QMImportOutcome();
    return outcome;
}

void SetListImport::importFromURL(const QString& url) {
    if (isSubscriptionURL(url)) {
        services_.openSubscriptionSheet(url);
        return;
    }
    services_.showAlert(unsupportedURLMessage(url), QString());
}

// --- Own set files ---------------------------------------------------------------------------------------

void SetListImport::keepStoredIdentity(AbbreviationSet& set) {
    // The list gives a set whose external ID is taken a new ID and a new
    // identity; the rules of a set stored while it was read are stored under
    // the identity it has, so only the ID is replaced, here.
    const AbbreviationSetPtr other = storage_.setWithUniqueID(set.uniqueIDIfPresent());
    if (other && other.get() != &set) {
        set.setUniqueID(storage_.makeUniqueSetID());
    }
}

AbbreviationSetPtr SetListImport::importQmsetFile(const QString& bundlePath, qsizetype row) {
    return placeQmsetBundle(bundlePath, readSetBundle(bundlePath), row);
}

AbbreviationSetPtr SetListImport::placeQmsetBundle(const QString& bundlePath, const OwnSetRead& read, qsizetype row,
                                                   bool storedOnRead) {
    if (!read.set) {
        return fail(read.error);
    }
    const AbbreviationSetPtr set = read.set;
    Logger::logWithLevel(Logger::Info, "import of set bundle: %@ rules", set->count());
    if (!storedOnRead) {
        markRulesForSaving(*set);
        // A bundle is a copy: it never takes the identities of a set already here.
        PublisherIdentity::renewAllUUIDs(*set);
    } else {
        keepStoredIdentity(*set);
    }
    const QString name = setNameForImportPath(bundlePath);
    set->setVisibleName(name);
    if (isRepPath(bundlePath)) {
        if (const AbbreviationSetPtr old = storage_.setWithName(name)) {
            if (old->isSubscribed()) {
                return fail(tr("the set \"%1\" is a subscription and cannot be replaced").arg(name));
            }
            const qsizetype index = rowOf(old.get());
            storage_.removeSetAtIndexToTrash(index, true);
            if (rowOf(old.get()) >= 0) {
                return fail(tr("the set \"%1\" could not be moved to the Trash").arg(name));
            }
            row = index;
        }
    }
    placeImportedSet(set, row, storedOnRead);
    return set;
}

AbbreviationSetPtr SetListImport::importCompactFile(const QString& path, const QString& source, qsizetype row) {
    const std::optional<QByteArray> data = readRegularFile(path);
    if (!data) {
        Logger::logWithLevel(Logger::Info, "Cannot read qmimport/qmpubset file");
        return fail(tr("the file cannot be read"));
    }
    QVariantMap options;
    const QDateTime modified = QFileInfo(path).lastModified();
    if (modified.isValid()) {
        options.insert(Set::fileStampKey, SetArchive::defaultFormatText(modified.toUTC()));
    }
    return importCompactData(*data, path, source, options, row);
}

AbbreviationSetPtr SetListImport::importCompactData(const QByteArray& data, const QString& pathOrURL,
                                                    const QString& source, const QVariantMap& options,
                                                    qsizetype row) {
    return placeCompactRead(readCompactSetData(data, pathOrURL), pathOrURL, source, options, row);
}

AbbreviationSetPtr SetListImport::placeCompactRead(const OwnSetRead& read, const QString& pathOrURL,
                                                   const QString& source, const QVariantMap& options,
                                                   qsizetype row, bool storedOnRead) {
    if (!read.set) {
        return fail(read.error);
    }
    const AbbreviationSetPtr set = read.set;
    if (!read.publication) {
        if (!storedOnRead) {
            markRulesForSaving(*set);
            // Like a bundle, the file is a copy: importing it twice gives two sets.
            PublisherIdentity::renewAllUUIDs(*set);
        } else {
            keepStoredIdentity(*set);
        }
        placeImportedSet(set, row, storedOnRead);
        return set;
    }
    if (!read.header.isEmpty()) {
        set->setOptionForKeyWithSaving(read.header, Set::editionKey, false);
    }
    if (read.headerLength > 0) {
        set->setOptionForKeyWithSaving(read.headerLength, Set::importHeaderLengthKey, false);
    }
    const QString subscription = !source.isEmpty() ? source : fileURLText(pathOrURL);
    set->setOptionForKeyWithSaving(subscription, Set::subscribeKey, false);
    set->setOptionForKeyWithSaving(SetArchive::defaultFormatText(services_.now()), Set::lastImportDateKey, false);
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        const QString text = it.value().toString();
        if (!text.isEmpty()) {
            set->setOptionForKeyWithSaving(text, it.key(), false);
        }
    }
    return placePublication(set, subscription, row);
}

AbbreviationSetPtr SetListImport::placePublication(const AbbreviationSetPtr& set, const QString& source,
                                                   qsizetype row) {
    const auto canonicalOf = [](const QString& url) {
        return subscriptions::canonicalSubscriptionSource(url).value_or(QString());
    };
    const QString canonical = canonicalOf(source);
    // The canonical form counts https and http alike, but a set subscribed
    // over https is never replaced by a file that came over plain http.
    const bool plainSource = source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
    QList<AbbreviationSetPtr> matches;
    for (const AbbreviationSetPtr& candidate : storage_.setsWithHeaders()) {
        if (candidate->isHeader() || !candidate->isSubscribed()) {
            continue;
        }
        const QString subscribed = SubscriptionState::subscriptionSource(*candidate);
        const QString redirected = SubscriptionState::subscriptionRedirectedSource(*candidate);
        if (plainSource && subscribed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
            continue;
        }
        if (canonicalOf(subscribed) == canonical ||
            (!redirected.isEmpty() && canonicalOf(redirected) == canonical)) {
            matches.append(candidate);
        }
    }
    if (matches.isEmpty()) {
        markRulesForSaving(*set);
        PublisherIdentity::secureIncomingIdentities(*set, QString());
        const QList<AbbreviationPtr> held = SubscriptionTrust::disableUnapprovedCodeBearingRules(*set, nullptr);
        insertAt(set, row);
        SubscriptionTrust::recordSetOrigin(set->uuid(), SubscriptionTrust::SetOrigin::Subscribed);
        if (pending_ != nullptr && !held.isEmpty()) {
            QStringList names;
            for (const AbbreviationPtr& rule : held) {
                names.append(rule->abbreviation());
            }
            pending_->addSwitchedOff(set->visibleName(), names);
        }
        Logger::logWithLevel(Logger::Info, "\tupdated to new version");
        return set;
    }
    if (matches.size() > 1) {
        Logger::logWithLevel(Logger::Warning, "*** found multiple sets that match the imported set: %@ sets",
                             matches.size());
    }
    // The first match stays the set of the list (its row, identity and the
    // subscriber's settings); it takes the edition's rules and options.
    const AbbreviationSetPtr kept = matches.first();
    for (const QString& key : subscriberKeys()) {
        set->setOptionForKeyWithSaving(QVariant(), key, false);
    }
    SubscriptionDownload::Result result;
    PublisherIdentity::secureIncomingIdentities(*set, kept->uuid());
    PublisherIdentity::copyStrikeThroughFromSet(*set, *kept);
    result.staleRules = PublisherIdentity::reconcileRuleIdentitiesFromSet(*set, kept.get());
    result.heldBack = SubscriptionTrust::disableUnapprovedCodeBearingRules(*set, kept.get());
    set->setUuid(kept->uuid());
    set->setSubscriptionUuid(kept->subscriptionUuid());
    result.set = set;
    result.outcome = SubscriptionDownload::Result::Outcome::Updated;
    if (!SetListSubscriptions::applyDownloadResult(storage_, *kept, result)) {
        return fail(tr("the new edition could not replace the subscribed set"));
    }
    // The other matches were older copies of the same subscription.
    for (qsizetype i = matches.size() - 1; i >= 1; --i) {
        const qsizetype index = rowOf(matches[i].get());
        if (index < 0) {
            Logger::logWithLevel(Logger::Warning, "original set %@ not found in set list.", matches[i]->uuid());
            continue;
        }
        storage_.removeSetAtIndexToTrashTombstoneRules(index, false, false);
    }
    if (pending_ != nullptr && !result.heldBack.isEmpty()) {
        QStringList names;
        for (const AbbreviationPtr& rule : result.heldBack) {
            names.append(rule->abbreviation());
        }
        pending_->addSwitchedOff(kept->visibleName(), names);
    }
    Logger::logWithLevel(Logger::Info, "\tupdated to new version");
    return kept;
}

// --- Text and CSV --------------------------------------------------------------------------------------

AbbreviationSetPtr SetListImport::finishImport(const QString& path, const ImportedSets& read, qsizetype row,
                                               const QString& kind) {
    if (read.failed() || read.sets.empty()) {
        return fail(read.failed() ? read.error : tr("the file holds no set"));
    }
    const AbbreviationSetPtr set = read.sets.front();
    const QString name = setNameForImportPath(path);
    if (isRepPath(path)) {
        if (const AbbreviationSetPtr old = storage_.setWithName(name)) {
            if (old->isSubscribed()) {
                return fail(tr("the set \"%1\" is a subscription and cannot be refilled").arg(name));
            }
            if (!services_.keepCopyInTrash(*old)) {
                Logger::logWithLevel(Logger::Warning, "no copy of set %@ could be kept; not refilled", old->uuid());
                services_.showAlert(tr("Quillmate could not keep a copy of the set \"%1\" in the Trash, so it was "
                                       "not replaced.")
                                        .arg(name),
                                    QString());
                return fail(tr("no copy of the set \"%1\" could be kept in the Trash").arg(name));
            }
            const QList<AbbreviationPtr> rules = set->list();
            old->deleteAllAbbreviations();
            old->addAbbreviationsFromArray(rules);
            old->save(QStringLiteral("import %1 with replacing").arg(kind));
            // Its rules come from the file now.
            SubscriptionTrust::recordSetOrigin(old->uuid(), SubscriptionTrust::SetOrigin::Imported);
            services_.reloadAndSelect(old.get());
            if (pending_ != nullptr) {
                pending_->noteSource(read.sourceName);
            }
            // The read set is not in the list: the file is not counted as a new set.
            return set;
        }
    }
    set->setVisibleName(name);
    insertAt(set, row);
    SubscriptionTrust::recordSetOrigin(set->uuid(), SubscriptionTrust::SetOrigin::Imported);
    return set;
}

AbbreviationSetPtr SetListImport::insertImportedSets(const ImportedSets& read, qsizetype row,
                                                     bool storedOnRead) {
    if (read.failed()) {
        return fail(read.error);
    }
    if (read.sets.empty()) {
        return fail(tr("the file holds no set"));
    }
    for (const AbbreviationSetPtr& set : read.sets) {
        if (storedOnRead) {
            keepStoredIdentity(*set);
        }
        placeImportedSet(set, row, storedOnRead);
        const qsizetype index = rowOf(set.get());
        row = index >= 0 ? index + 1 : row;
    }
    for (const QMSwitchedOffRules& off : read.switchedOff) {
        Logger::logWithLevel(Logger::Warning, "import switched off %@ rules that run scripts",
                             off.abbreviations.size());
        if (pending_ != nullptr) {
            pending_->addSwitchedOff(off.setName, off.abbreviations);
        }
    }
    if (!read.skipped.isEmpty()) {
        services_.showAlert(importSkippedMessage(read.skipped), read.skipped.join(QLatin1Char('\n')));
    }
    return read.sets.front();
}

// --- The core's imports ---------------------------------------------------------------------------------

AbbreviationSetPtr SetListImport::surfaceCoreImportResult(const QString& answer, const QString& kind,
                                                          const QString& path, qsizetype row,
                                                          const QString& sourceName,
                                                          const std::optional<QList<AbbreviationSetPtr>>& loaded) {
    const auto loadedSet = [&loaded](const QString& uuid) -> AbbreviationSetPtr {
        if (loaded) {
            for (const AbbreviationSetPtr& candidate : *loaded) {
                if (sameUuid(candidate->uuid(), uuid)) {
                    return candidate;
                }
            }
        }
        return nullptr;
    };
    if (answer.isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "%@ import via Core returned nil for %@", kind, path);
        return fail(tr("the core did not answer"));
    }
    const QJsonDocument document = QJsonDocument::fromJson(answer.toUtf8());
    if (!document.isObject()) {
        // The core answers with its error text instead of a result.
        Logger::logWithLevel(Logger::Warning, "%@ import via Core failed: %@", kind, answer);
        return fail(answer.trimmed());
    }
    const QJsonValue imported = document.object().value(QStringLiteral("imported_sets"));
    if (!imported.isArray()) {
        Logger::logWithLevel(Logger::Warning, "%@ import via Core: no imported_sets in result for %@", kind, path);
        return fail(tr("the core's answer names no set"));
    }
    AbbreviationSetPtr result;
    std::optional<QList<AbbreviationSetPtr>> coreSets;
    for (const QJsonValue& value : imported.toArray()) {
        if (!value.isObject()) {
            continue;
        }
        const QJsonObject entry = value.toObject();
        const QJsonValue uuidValue = entry.value(QStringLiteral("set_uuid"));
        if (!uuidValue.isString()) {
            continue;
        }
        const QString uuid = uuidValue.toString();
        const QString setName = entry.value(QStringLiteral("set_name")).toString();
        const qint64 importedCount = entry.value(QStringLiteral("imported_count")).toInteger();
        const qint64 skippedCount = entry.value(QStringLiteral("skipped_count")).toInteger();
        const QJsonArray skippedLines = entry.value(QStringLiteral("skipped_lines")).toArray();
        if (!skippedLines.isEmpty()) {
            QStringList numbers;
            for (const QJsonValue& line : skippedLines) {
                numbers.append(QString::number(line.toInteger()));
            }
            Logger::logWithLevel(Logger::Warning, "%@ import skipped %@ row(s) (1-based) at: %@", kind,
                                 skippedLines.size(), numbers.join(QStringLiteral(", ")));
        }
        std::vector<QMSkippedRule> skippedRules;
        for (const QJsonValue& skipped : entry.value(QStringLiteral("skipped_rules")).toArray()) {
            if (skipped.isObject()) {
                const QJsonObject named = skipped.toObject();
                skippedRules.push_back({named.value(QStringLiteral("abbreviation")).toString(),
                                        named.value(QStringLiteral("reason")).toString()});
                // The reason only: abbreviations are the user's text.
                Logger::logWithLevel(Logger::Warning, "%@ import skipped a rule in set %@: %@",
                                     kind, uuid, skippedRules.back().reason);
            }
        }
        AbbreviationSetPtr set;
        for (const AbbreviationSetPtr& candidate : storage_.setsWithHeaders()) {
            if (!candidate->isHeader() && sameUuid(candidate->uuid(), uuid)) {
                set = candidate;
                break;
            }
        }
        if (importedCount < 1) {
            if (!set || skippedCount < 1) {
                Logger::logWithLevel(Logger::Warning, "%@ import via Core: no rules imported from %@", kind, path);
                continue;
            }
        } else if (set) {
            const AbbreviationSetPtr listed = loadedSet(uuid);
            if (const std::optional<QList<AbbreviationPtr>> rules =
                    listed ? std::optional<QList<AbbreviationPtr>>(listed->list()) : services_.core.loadSetRules(*set)) {
                set->setList(*rules);
                for (const AbbreviationPtr& rule : set->list()) {
                    rule->setContainingSet(set.get());
                }
                set->setupPrefixesAndSuffixes();
                storage_.invalidateSetOverlapsFromSet(*set);
                // The core recorded the set as imported; the trust reads it now.
                SubscriptionTrust::recordSetOrigin(set->uuid(), SubscriptionTrust::SetOrigin::Imported);
            } else {
                // The set keeps what it shows; the next reload brings the new rules.
                Logger::logWithLevel(Logger::Warning, "%@ import via Core: rules of set %@ could not be reloaded",
                                     kind, uuid);
            }
        } else {
            set = loadedSet(uuid);
            if (!set && !coreSets) {
                coreSets = services_.core.loadSets();
            }
            for (const AbbreviationSetPtr& candidate : coreSets.value_or(QList<AbbreviationSetPtr>())) {
                if (!set && sameUuid(candidate->uuid(), uuid)) {
                    set = candidate;
                    break;
                }
            }
            if (!set) {
                Logger::logWithLevel(Logger::Warning, "%@ import via Core: set %@ not found after load (%@)", kind,
                                     uuid, path);
                continue;
            }
            // The core stored it with every rule.
            placeImportedSet(set, row, true);
            const qsizetype index = rowOf(set.get());
            row = index >= 0 ? index + 1 : row + 1;
        }
        Logger::logWithLevel(Logger::Info, "%@ import via Core: set %@ from %@ (%@ imported, %@ skipped)", kind,
                             uuid, path, importedCount, skippedCount);
        if (!result) {
            result = set;
        }
        // Rules that would run a script arrive switched off: say which.
        const QStringList switchedOff = namedRuleAbbreviations(entry.value(QStringLiteral("disabled_rules")));
        if (!switchedOff.isEmpty()) {
            Logger::logWithLevel(Logger::Warning, "%@ import switched off %@ rules of set %@ that run scripts",
                                 kind, switchedOff.size(), uuid);
        }
        if (pending_ != nullptr) {
            pending_->addSet({set->visibleName().isEmpty() ? setName : set->visibleName(),
                              importedCount, skippedCount, std::move(skippedRules)});
            pending_->totalImportedRules += importedCount;
            pending_->totalSkippedRules += skippedCount;
            pending_->addSwitchedOff(set->visibleName(), switchedOff);
        }
    }
    if (!result) {
        return fail(tr("no rules were imported"));
    }
    if (pending_ != nullptr) {
        pending_->noteSource(sourceName);
    }
    return result;
}

// --- Alerts ------------------------------------------------------------------------------------------------

QString importFailedMessage(qsizetype failures, const QString& firstFailedPath) {
    if (failures > 1) {
        return tr("Quillmate could not import %1 files.").arg(failures);
    }
    const QString name = QFileInfo(firstFailedPath).fileName();
    return name.isEmpty() ? tr("Quillmate could not import file.")
                          : tr("Quillmate could not import file %1.").arg(name);
}

QString importFailureLine(const QString& path, const QString& reason) {
    const QString name = QFileInfo(path).fileName();
    const QString shown = reason.isEmpty() ? tr("the file could not be imported") : reason;
    return name.isEmpty() ? shown : tr("%1: %2").arg(name, shown);
}

QString importSkippedMessage(const QStringList& skipped) {
    if (skipped.size() > 1) {
        return tr("Quillmate imported the rest, but could not read %1 of its parts.").arg(skipped.size());
    }
    const QString part = skipped.value(0).section(QStringLiteral(": "), 0, 0);
    return tr("Quillmate imported the rest, but could not read %1.").arg(part);
}

QString unsupportedURLMessage(const QString& url) {
    const QString path = QUrl(url).path();
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? name.mid(dot + 1) : QString();
    return extension.isEmpty() ? tr("Quillmate does not support this kind of resource.")
                               : tr("Quillmate does not support this kind of resource (%1).").arg(extension);
}

bool isSubscriptionURL(const QString& url) { return isPublicationPath(url); }

}  // namespace exchange
