#include "model/migration/LegacySetMigration.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include "foundation/LWDefaults.h"
#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"
#include "foundation/SupportFolders.h"
#include "model/Abbreviation.h"
#include "model/setfiles/SetFiles.h"
#include "model/setlist/SetListStore.h"
#include "model/storage/QMCore.h"
#include "model/subscriptions/SubscriptionSchedule.h"

namespace LegacySetMigration {

const QString markerFileName = QStringLiteral("Legacy Sets Migrated.json");
const QString setOrderFileName = QStringLiteral("Set Order");
const QString assignmentFileName = QStringLiteral("Set Assignment");
const QString includesFolderName = QStringLiteral("Includes");
const QString assetsFolderName = QStringLiteral("Assets");

namespace {

const QString setOrderDefaultsKey = QStringLiteral("Set Order");
const QString assignmentDefaultsKey = QStringLiteral("Application Sets");
constexpr int maxIncludesDepth = 32;

QString expandedTilde(const QString& path) {
    if (path == QLatin1String("~")) {
        return QDir::homePath();
    }
    if (path.startsWith(QLatin1String("~/"))) {
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

// A property list beside the legacy sets; none without a legacy folder.
std::optional<QVariant> propertyListFile(const QString& folder, const QString& name) {
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    const QString path = folder + QLatin1Char('/') + name;
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    const LWPropertyList::ReadResult read = LWPropertyList::readFile(path);
    if (!read.value) {
        // Left as it is: the lists kept in the defaults take its place.
        Logger::logWithLevel(Logger::Warning, "legacy file %@ could not be read: %@", name, read.error);
    }
    return read.value;
}

QStringList textsOf(const QVariant& value) {
    QStringList texts;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() == QMetaType::QString) {
            texts.append(item.toString());
        }
    }
    return texts;
}

// Identities derived from the legacy data: the same legacy set or rule gets
// the same UUID at every run, so that a run after a failed one finds what
// that run stored instead of adding copies.
const QUuid legacyIdentityNamespace = QUuid::fromString(QStringLiteral("6f1c2a9e-4d3b-4c8e-9a57-2e0d6b8f1c43"));

QString derivedLegacyUuid(const QString& key) {
    return QUuid::createUuidV5(legacyIdentityNamespace, key).toString(QUuid::WithoutBraces).toLower();
}

// A rule keeps the identity its archive gave it; one without (or with one
// that an earlier rule of the set carries) gets one from its set and its
// place in the set. The legacy bundles are only read, so the place is stable.
void giveIdentities(AbbreviationSet& set, const QString& bundleName) {
    if (set.uuid().isEmpty()) {
        const QString id = set.uniqueIDIfPresent();
        set.setUuid(derivedLegacyUuid(QStringLiteral("set/") + (id.isEmpty() ? bundleName : id)));
    }
    QSet<QString> seen;
    qsizetype place = 0;
    for (const AbbreviationPtr& rule : set.list()) {
        if (rule->uuid().isEmpty() || seen.contains(rule->uuid())) {
            rule->setUuid(derivedLegacyUuid(QStringLiteral("rule/%1/%2").arg(set.uuid()).arg(place)));
        }
        seen.insert(rule->uuid());
        ++place;
    }
}

void copyFolder(const QString& from, const QString& to, const QString& relative, int depth,
                IncludesCopy& result) {
    const QFileInfoList entries = QDir(from).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) {
            Logger::logWithLevel(Logger::Info, "not copying the symbolic link %@ of the includes folder", name);
            result.skipped.append(name);
            continue;
        }
        if (entry.isDir()) {
            if (depth >= maxIncludesDepth) {
                result.skipped.append(name);
                continue;
            }
            QFileInfo existing(target);
            if (existing.exists() && (existing.isSymLink() || !existing.isDir())) {
                result.kept.append(name);
                continue;
            }
            if (!existing.exists() && !QDir().mkdir(target)) {
                Logger::logWithLevel(Logger::Error, "Failed to copy file %@ to new includes folder: %@", name,
                                     QStringLiteral("the folder could not be made"));
                result.failed.append(name);
                continue;
            }
            copyFolder(entry.filePath(), target, name, depth + 1, result);
            continue;
        }
        if (!entry.isFile()) {
            result.skipped.append(name);
            continue;
        }
        if (QFileInfo(target).exists() || QFileInfo(target).isSymLink()) {
            result.kept.append(name);
            continue;
        }
        QFile source(entry.filePath());
        if (!source.copy(target)) {
            Logger::logWithLevel(Logger::Error, "Failed to copy file %@ to new includes folder: %@", name,
                                 source.errorString());
            result.failed.append(name);
            continue;
        }
        result.copied.append(name);
    }
}

// What the core holds of the migrated sets after the writes: every set is
// there and its rules can be read. Rules are not counted: the user may have
// changed a set that an earlier run stored, and the rules this run wrote
// were each confirmed by the store.
QString verifyStored(const QList<AbbreviationSetPtr>& sets, SetListStore& store) {
    const SetListFetch fetch = store.fetchSets();
    if (fetch.status == SetListFetch::Status::Failed) {
        return QStringLiteral("the core's sets could not be read back: %1").arg(fetch.error);
    }
    QHash<QString, AbbreviationSetPtr> stored;
    for (const AbbreviationSetPtr& set : fetch.sets) {
        stored.insert(set->uuid(), set);
    }
    qsizetype missingSets = 0;
    qsizetype unreadableRules = 0;
    for (const AbbreviationSetPtr& set : sets) {
        const AbbreviationSetPtr found = stored.value(set->uuid());
        if (!found) {
            ++missingSets;
            continue;
        }
        if (!store.fetchRules(*found)) {
            ++unreadableRules;
        }
    }
    if (missingSets > 0 || unreadableRules > 0) {
        return QStringLiteral("%1 of %2 sets are missing in the core and the rules of %3 cannot be read")
            .arg(missingSets).arg(sets.size()).arg(unreadableRules);
    }
    return {};
}

// Writes the legacy rules the core does not hold yet, set by set. A set an
// earlier run stored is written with its stored record (the user may have
// changed it since) and only its missing rules; a rule is "stored" when the
// core holds its identity, whatever the user made of it.
QString storeMissingRules(const QList<AbbreviationSetPtr>& sets, SetListStore& store) {
    const SetListFetch fetch = store.fetchSets();
    if (fetch.status == SetListFetch::Status::Failed) {
        return QStringLiteral("the core's sets could not be read: %1").arg(fetch.error);
    }
    QHash<QString, AbbreviationSetPtr> storedSets;
    for (const AbbreviationSetPtr& set : fetch.sets) {
        storedSets.insert(set->uuid(), set);
    }
    for (const AbbreviationSetPtr& set : sets) {
        const AbbreviationSetPtr stored = storedSets.value(set->uuid());
        QList<AbbreviationPtr> missing = set->list();
        if (stored) {
            const std::optional<QList<AbbreviationPtr>> rules = store.fetchRules(*stored);
            if (!rules) {
                return QStringLiteral("the rules of a set stored by an earlier run cannot be read");
            }
            QSet<QString> present;
            for (const AbbreviationPtr& rule : *rules) {
                present.insert(rule->uuid());
            }
            missing.removeIf([&](const AbbreviationPtr& rule) { return present.contains(rule->uuid()); });
            if (missing.isEmpty()) {
                continue;
            }
        }
        const SetSaveAnswer answer = store.saveSet(stored ? *stored : *set, missing);
        if (!answer.confirmed) {
            return QStringLiteral("the core refused a set: %1").arg(answer.reason);
        }
    }
    return {};
}

bool writeMarker(const QString& path, qsizetype sets, qsizetype rules, QString* error) {
    QJsonObject marker;
    marker.insert(QStringLiteral("sets"), static_cast<qint64>(sets));
    marker.insert(QStringLiteral("rules"), static_cast<qint64>(rules));
    marker.insert(QStringLiteral("date"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(marker).toJson()) < 0 || !file.commit()) {
        *error = QStringLiteral("the completion marker could not be written: %1").arg(file.errorString());
        return false;
    }
    return true;
}

}  // namespace

QString legacySetsFolderPath() {
    QString path = LWAppSupport::objectForKeyInPreferences(QStringLiteral("SetsFolder"),
                                                           QStringLiteral("Settings.plist")).toString();
    if (path.isEmpty()) {
        path = LWAppSupport::supportFolderPathWithoutCreating() + QStringLiteral("/Sets");
    }
    path = expandedTilde(path);
    return QFileInfo(path).isDir() ? path : QString();
}

void applyApplicationAssignments(const QList<AbbreviationSetPtr>& sets, const QVariantMap& assignments) {
    for (auto it = assignments.cbegin(); it != assignments.cend(); ++it) {
        const QString application = it.key().isEmpty() ? QStringLiteral("*") : it.key();
        const QStringList active = textsOf(it.value());
        for (const AbbreviationSetPtr& set : sets) {
            QVariantMap applications = set->applications();
            applications.insert(application, active.contains(set->uniqueID()));
            set->setApplications(applications);
        }
    }
}

ReadSets readLegacySets(const Environment& environment) {
    ReadSets result;
    const QString& folder = environment.legacyFolder;
    Logger::logWithLevel(Logger::Info, "loading legacy sets from %@", folder);
    QStringList entries;
    if (!folder.isEmpty()) {
        entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    QSet<QString> sources;
    QHash<QString, AbbreviationSetPtr> filed;
    QHash<QString, QString> bundleNames;  // by set ID: the entry each set was read from
    QStringList filedOrder;  // reading order, for the sets the order list leaves out
    for (const QString& name : entries) {
        if (name.contains(QLatin1String("conflicted copy"))) {
            Logger::logWithLevel(Logger::Debug, "*** ignoring conflicted copy: %@", name);
            result.skipped.append(name);
            continue;
        }
        if (!name.endsWith(QLatin1String(".qmset"))) {
            continue;
        }
        const SetFiles::ReadResult read =
            SetFiles::readBundle(folder + QLatin1Char('/') + name, SetFiles::Origin::OwnLegacyFolder);
        if (!read.set) {
            Logger::logWithLevel(Logger::Warning, "legacy set %@ could not be read: %@", name, read.error);
            result.skipped.append(name);
            result.unreadable.append({folder + QLatin1Char('/') + name, read.error});
            continue;
        }
        const AbbreviationSetPtr& set = read.set;
        if (set->isPublished()) {
            // Older versions kept the publishing interval as the check interval.
            set->setOptionForKeyWithSaving(
                QVariant::fromValue(SubscriptionState::subscriptionCheckIntervalSeconds(*set)),
                AbbreviationSet::publishingIntervalKey, false);
        }
        const QString source = SubscriptionState::subscriptionSource(*set);
        const QString redirected = SubscriptionState::subscriptionRedirectedSource(*set);
        if ((!source.isEmpty() && sources.contains(source)) ||
            (!redirected.isEmpty() && sources.contains(redirected))) {
            result.skipped.append(name);
            continue;
        }
        if (!source.isEmpty()) {
            sources.insert(source);
        }
        if (!redirected.isEmpty()) {
            sources.insert(redirected);
        }
        const QString id = set->uniqueID();
        if (!filed.contains(id)) {
            filedOrder.append(id);
        }
        filed.insert(id, set);
        bundleNames.insert(id, name);
    }

    QStringList order;
    if (const std::optional<QVariant> file = propertyListFile(folder, setOrderFileName);
        file && file->typeId() == QMetaType::QVariantList) {
        order = textsOf(*file);
    } else if (environment.defaults != nullptr) {
        const QVariant stored = environment.defaults->objectForKey(setOrderDefaultsKey);
        if (stored.isValid()) {
            order = textsOf(stored);
            result.usedDefaultsOrder = true;
        }
    }
    Logger::logWithLevel(Logger::Debug, "legacy set order: %@ sets", order.size());

    double ordinaryRank = 1;
    double regexRank = 1001;
    auto place = [&](const QString& id) {
        const AbbreviationSetPtr set = filed.take(id);
        if (!set) {
            return;
        }
        if (set->isHeader()) {
            Logger::logWithLevel(Logger::Debug, "skip header set: %@", id);
            return;
        }
        set->setRank(set->isRegExSet() ? regexRank++ : ordinaryRank++);
        set->setupPrefixesAndSuffixes();
        giveIdentities(*set, bundleNames.value(id));
        result.ruleCount += set->count();
        result.sets.append(set);
    };
    for (const QString& id : order) {
        place(id);
    }
    for (const QString& id : filedOrder) {
        place(id);
    }

    QVariantMap assignments;
    if (const std::optional<QVariant> file = propertyListFile(folder, assignmentFileName);
        file && file->typeId() == QMetaType::QVariantMap) {
        assignments = file->toMap();
    } else if (environment.defaults != nullptr) {
        assignments = environment.defaults->objectForKey(assignmentDefaultsKey).toMap();
    }
    applyApplicationAssignments(result.sets, assignments);
    return result;
}

IncludesCopy copyIncludesFolder(const Environment& environment) {
    IncludesCopy result;
    const QString assets = environment.coreDirectory + QLatin1Char('/') + assetsFolderName;
    if (!QFileInfo(assets).isDir() && !QDir().mkpath(assets)) {
        Logger::logWithLevel(Logger::Error, "Error creating new Assets folder during migration: %@", assets);
        result.failed.append(assetsFolderName);
        return result;
    }
    if (environment.legacyFolder.isEmpty()) {
        return result;
    }
    const QFileInfo includes(environment.legacyFolder + QLatin1Char('/') + includesFolderName);
    if (includes.isSymLink() || !includes.isDir() ||
        includes.canonicalFilePath() == QFileInfo(assets).canonicalFilePath()) {
        return result;
    }
    copyFolder(includes.filePath(), assets, QString(), 0, result);
    return result;
}

bool isDone(const Environment& environment) {
    return QFileInfo(environment.coreDirectory + QLatin1Char('/') + markerFileName).isFile();
}

Outcome migrateIfNecessary(const Environment& environment, SetListStore& store) {
    Outcome outcome;
    if (isDone(environment)) {
        outcome.status = Outcome::Status::AlreadyDone;
        return outcome;
    }
    auto fail = [&](const QString& why) {
        Logger::logWithLevel(Logger::Error, "legacy set migration failed, it runs again at the next start: %@",
                             why);
        outcome.status = Outcome::Status::Failed;
        outcome.error = why;
        return outcome;
    };
    if (!store.setupCoreDirectories()) {
        // Without an older set folder nothing is to be moved: a database
        // that cannot be used now is told on its own, once.
        if (environment.legacyFolder.isEmpty() || !QFileInfo(environment.legacyFolder).isDir()) {
            outcome.status = Outcome::Status::AlreadyDone;
            return outcome;
        }
        return fail(QStringLiteral("the core directory could not be set up"));
    }
    const IncludesCopy includes = copyIncludesFolder(environment);
    ReadSets read = readLegacySets(environment);
    outcome.sets = read.sets;
    outcome.setCount = read.sets.size();
    outcome.ruleCount = read.ruleCount;
    outcome.skipped = read.skipped;
    outcome.unreadable = read.unreadable;
    // A run that failed earlier may have stored part of the sets: only what
    // the core does not hold yet is written. Without legacy sets the core is
    // not read at all: the start's read-ahead of a large base is the set
    // list's, and a listing here would spend it.
    if (!read.sets.isEmpty()) {
        if (const QString refused = storeMissingRules(read.sets, store); !refused.isEmpty()) {
            return fail(refused);
        }
        store.updateCore();
        if (const QString mismatch = verifyStored(read.sets, store); !mismatch.isEmpty()) {
            return fail(mismatch);
        }
    }
    if (!includes.failed.isEmpty()) {
        return fail(QStringLiteral("%1 includable files could not be copied").arg(includes.failed.size()));
    }
    QString error;
    if (!writeMarker(environment.coreDirectory + QLatin1Char('/') + markerFileName, outcome.setCount,
                     outcome.ruleCount, &error)) {
        return fail(error);
    }
    if (read.usedDefaultsOrder && environment.defaults != nullptr) {
        environment.defaults->setObjectForKey(QVariant(), setOrderDefaultsKey);
    }
    Logger::logWithLevel(Logger::Info, "migrated %@ legacy sets with %@ rules", outcome.setCount,
                         outcome.ruleCount);
    outcome.status = Outcome::Status::Migrated;
    return outcome;
}

namespace {
std::function<void(const QString&)>& failureReporter() {
    static std::function<void(const QString&)> reporter;
    return reporter;
}
}  // namespace

void setFailureReporter(std::function<void(const QString& error)> reporter) {
    failureReporter() = std::move(reporter);
}

namespace {
std::function<void(const QList<UnreadableSet>&)>& unreadableSetsReporter() {
    static std::function<void(const QList<UnreadableSet>&)> reporter;
    return reporter;
}
}  // namespace

void setUnreadableSetsReporter(std::function<void(const QList<UnreadableSet>& sets)> reporter) {
    unreadableSetsReporter() = std::move(reporter);
}

QString unreadableSetsMessage(const QList<UnreadableSet>& sets) {
    QString message = sets.size() == 1
                          ? QStringLiteral("A set of the older set folder could not be read and was not moved:")
                          : QStringLiteral("%1 sets of the older set folder could not be read and were not moved:")
                                .arg(sets.size());
    for (const UnreadableSet& set : sets) {
        message += QStringLiteral("\n\u2022 %1 (%2)").arg(set.path, set.reason);
    }
    message += QStringLiteral("\nThe files stay where they are; you can import them later.");
    return message;
}

void migrateSetsToCoreIfNecessary(SetListStore& store) {
    Environment environment;
    environment.coreDirectory = QMCore::getLocalCoreDirectory();
    environment.defaults = &LWDefaults::userDefaults();
    // The core's own older folder name, whether or not there is anything to migrate.
    migrateIncludesFolderToNewName(environment.coreDirectory, environment.defaults);
    if (isDone(environment)) {
        return;
    }
    environment.legacyFolder = legacySetsFolderPath();
    // A legacy folder that is the core directory itself holds no legacy sets.
    if (!environment.legacyFolder.isEmpty() &&
        QFileInfo(environment.legacyFolder).canonicalFilePath() ==
            QFileInfo(environment.coreDirectory).canonicalFilePath()) {
        environment.legacyFolder.clear();
    }
    const Outcome outcome = migrateIfNecessary(environment, store);
    if (outcome.status == Outcome::Status::Failed && failureReporter()) {
        failureReporter()(outcome.error);
    }
    // A failed run is tried again; a completed one never reads them again.
    if (outcome.status == Outcome::Status::Migrated && !outcome.unreadable.isEmpty() &&
        unreadableSetsReporter()) {
        unreadableSetsReporter()(outcome.unreadable);
    }
}

bool migrateIncludesFolderToNewName(const QString& coreDirectory, LWDefaults* defaults) {
    const QString includes = coreDirectory + QLatin1Char('/') + includesFolderName;
    const QString assets = coreDirectory + QLatin1Char('/') + assetsFolderName;
    const QFileInfo info(includes);
    if (info.isSymLink() || !info.isDir()) {
        return false;
    }
    if (QFileInfo::exists(assets) || !QDir().rename(includes, assets)) {
        Logger::logWithLevel(Logger::Error, "Failed to rename Includes folder to Assets");
        return false;
    }
    if (defaults != nullptr) {
        defaults->setStringForKey(assets, QStringLiteral("IncludesFolder"));
    }
    return true;
}

}  // namespace LegacySetMigration
