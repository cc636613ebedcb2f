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

void giveIdentities(AbbreviationSet& set) {
    if (set.uuid().isEmpty()) {
        set.setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    for (const AbbreviationPtr& rule : set.list()) {
        if (rule->uuid().isEmpty()) {
            rule->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
        }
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

// What the core holds of the migrated sets, compared with what was read.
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
    qsizetype wrongRuleCounts = 0;
    for (const AbbreviationSetPtr& set : sets) {
        const AbbreviationSetPtr found = stored.value(set->uuid());
        if (!found) {
            ++missingSets;
            continue;
        }
        const std::optional<QList<AbbreviationPtr>> rules = store.fetchRules(*found);
        if (!rules || rules->size() != set->count()) {
            ++wrongRuleCounts;
        }
    }
    if (missingSets > 0 || wrongRuleCounts > 0) {
        return QStringLiteral("%1 of %2 sets are missing in the core and %3 have a different rule count")
            .arg(missingSets).arg(sets.size()).arg(wrongRuleCounts);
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
        giveIdentities(*set);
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
        return fail(QStringLiteral("the core directory could not be set up"));
    }
    const IncludesCopy includes = copyIncludesFolder(environment);
    ReadSets read = readLegacySets(environment);
    outcome.sets = read.sets;
    outcome.setCount = read.sets.size();
    outcome.ruleCount = read.ruleCount;
    outcome.skipped = read.skipped;
    outcome.unreadable = read.unreadable;
    // A run that failed earlier may have stored some sets completely; those
    // are not written again (the user may have changed them since).
    QHash<QString, qsizetype> storedRuleCounts;
    if (const SetListFetch fetch = store.fetchSets(); fetch.status == SetListFetch::Status::Sets) {
        for (const AbbreviationSetPtr& stored : fetch.sets) {
            const std::optional<QList<AbbreviationPtr>> rules = store.fetchRules(*stored);
            storedRuleCounts.insert(stored->uuid(), rules ? rules->size() : -1);
        }
    }
    for (const AbbreviationSetPtr& set : read.sets) {
        if (storedRuleCounts.value(set->uuid(), -1) == set->count()) {
            continue;
        }
        const SetSaveAnswer answer = store.saveSet(*set, set->list());
        if (!answer.confirmed) {
            return fail(QStringLiteral("the core refused a set: %1").arg(answer.reason));
        }
    }
    store.updateCore();
    if (const QString mismatch = verifyStored(read.sets, store); !mismatch.isEmpty()) {
        return fail(mismatch);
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
