#include "model/storage/QMCore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <QUuid>

#include <quillmate/QuillmateCoreWrapper.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "foundation/SupportFolders.h"
#include "foundation/system/CoreStartLogFilter.h"
#include "foundation/system/ProgramEnding.h"
#include "foundation/system/StartTrace.h"
#include "model/setfiles/SetFiles.h"
#include "model/storage/DatabaseDamage.h"
#include "model/storage/DeletedObjectsReport.h"
#include "model/storage/RefusedRecords.h"
#include "model/storage/RuleJSON.h"
#include "model/storage/RulePageReader.h"
#include "model/storage/SetJSON.h"
#include "model/storage/StorageConversions.h"
#include "model/storage/StorageSaveRetry.h"
#include "platform/Clock.h"

#include "model/storage/QMCoreShared.h"

namespace SC = StorageConversions;
using namespace QMCoreShared;

// --- Hooks -------------------------------------------------------------------------

void QMCore::setHooks(Hooks hooks) {
    installedHooks() = std::move(hooks);
    retry().setClock(installedHooks().clock);
}

const QMCore::Hooks& QMCore::hooks() {
    return installedHooks();
}

QDateTime QMCore::now() {
    if (const platform::Clock* clock = hooks().clock) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
            clock->wallNow().time_since_epoch());
        return QDateTime::fromMSecsSinceEpoch(since.count(), QTimeZone::utc());
    }
    return QDateTime::currentDateTimeUtc();
}

StorageSaveRetry& QMCore::retry() {
    static StorageSaveRetry* schedule = new StorageSaveRetry();
    return *schedule;
}

// --- Directories and set-up -----------------------------------------------------------

QString QMCore::getLocalCoreDirectory() {
    if (!hooks().localCoreDirectory.isEmpty()) {
        return hooks().localCoreDirectory;
    }
    // Linux paths are used as they are: no "file://" or "%20" to undo.
    return LWAppSupport::supportFolderPath();
}

bool QMCore::isLocalCoreDirectorySetUp() {
    const QString path = getLocalCoreDirectory();
    const QFileInfo info(path);
    return info.exists() && info.isDir() && Wrapper::isQuillmateBaseDirectory(toStd(path));
}

bool QMCore::hasExistingCoreHostData() {
    const QString path = getLocalCoreDirectory();
    if (path.isEmpty()) {
        return false;
    }
    for (const char* root : {"AppData", "QuillmateSync"}) {
        const QDir hosts(QDir(path).filePath(QLatin1String(root) + QStringLiteral("/hosts")));
        if (!hosts.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
            return true;
        }
    }
    return false;
}

namespace {

// The set-up begun by beginSetupInBackground, until a later one starts over.
std::mutex& backgroundSetupMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_future<bool>& backgroundSetup() {
    static std::shared_future<bool> setup;
    return setup;
}

}  // namespace

void QMCore::beginSetupInBackground() {
    const std::lock_guard lock(backgroundSetupMutex());
    if (setUpFlag() || backgroundSetup().valid()) {
        return;
    }
    backgroundSetup() = std::async(std::launch::async, [] {
                            const bool done = setupCoreDirectoriesNow();
                            foundation::startStamp("core set up");
                            return done;
                        }).share();
}

namespace {

// The thread that never sets the core up itself (the event loop's, once it runs).
std::atomic<std::thread::id>& threadWithoutSetUp() {
    static std::atomic<std::thread::id> id{};
    return id;
}

bool isMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

std::mutex& setUpAgainMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool QMCore::setupCoreDirectories() {
    if (setUpFlag()) {
        return true;
    }
    std::shared_future<bool> pending;
    {
        const std::lock_guard lock(backgroundSetupMutex());
        pending = backgroundSetup();
    }
    // A set-up on its way is waited for (the start answers a quit
    // meanwhile); one that failed is tried again here, unless this is the
    // thread that leaves that to another.
    if (pending.valid()) {
        foundation::waitDuringStart(pending);
    }
    if (pending.valid() && pending.get()) {
        return true;
    }
    if (threadWithoutSetUp().load() == std::this_thread::get_id()) {
        return setUpFlag();
    }
    // A file the core found damaged or not usable now is not tried again
    // on the main thread: another try reads the whole base again, or waits
    // out another program's lock once more. It is tried beside it.
    if (isMainThread()) {
        const DatabaseHealth::State state = databaseHealth().state;
        if (state == DatabaseHealth::State::Damaged || state == DatabaseHealth::State::NotUsable) {
            return false;
        }
    }
    return setupCoreDirectoriesNow();
}

void QMCore::setUpOnlyBesideThisThread() {
    threadWithoutSetUp().store(std::this_thread::get_id());
}

bool QMCore::trySetUpAgain() {
    if (setUpFlag()) {
        return true;
    }
    if (threadWithoutSetUp().load() == std::this_thread::get_id()) {
        return false;
    }
    const std::lock_guard lock(setUpAgainMutex());
    return setupCoreDirectoriesNow();
}

bool QMCore::readAgainAfterRebuild() {
    if (!setUpFlag() || restoringFlag() || foundation::endingRequested()) {
        return false;
    }
    const std::lock_guard lock(setUpAgainMutex());
    Logger::logWithLevel(Logger::Info, "reading the rule database again after its rebuild");
    return setUpCore();
}

QMCore::DatabaseHealth QMCore::databaseHealth(bool waitForCheck) {
    DatabaseHealth health;
    const std::optional<boost::json::value> answer = Wrapper::databaseHealth(waitForCheck);
    const boost::json::object* object = answer ? answer->if_object() : nullptr;
    if (object == nullptr) {
        return health;
    }
    const auto text = [object](const char* key) {
        const boost::json::value* value = object->if_contains(key);
        return value != nullptr && value->is_string()
                   ? QString::fromUtf8(value->get_string().data(),
                                       qsizetype(value->get_string().size()))
                   : QString();
    };
    const auto number = [object](const char* key) -> qint64 {
        const boost::json::value* value = object->if_contains(key);
        return value != nullptr && value->is_int64()    ? value->get_int64()
               : value != nullptr && value->is_uint64() ? qint64(value->get_uint64())
                                                        : 0;
    };
    const auto flag = [object](const char* key, bool otherwise) {
        const boost::json::value* value = object->if_contains(key);
        return value != nullptr && value->is_bool() ? value->get_bool() : otherwise;
    };
    const QString state = text("state");
    health.state = state == QLatin1String("sound")        ? DatabaseHealth::State::Sound
                   : state == QLatin1String("unchecked")  ? DatabaseHealth::State::Unchecked
                   : state == QLatin1String("not_usable") ? DatabaseHealth::State::NotUsable
                   : state == QLatin1String("damaged")    ? DatabaseHealth::State::Damaged
                                                          : DatabaseHealth::State::None;
    health.reason = text("reason");
    health.message = text("message");
    health.path = text("path");
    health.proven = flag("proven", true);
    health.missingRecords = number("missing_records");
    health.missingCounted = flag("missing_counted", true);
    health.damagedValues = number("damaged_values");
    health.hiddenRules = object->contains("hidden_rules") ? number("hidden_rules") : -1;
    health.rebuiltSetAside = text("rebuilt_set_aside");
    return health;
}

bool QMCore::isNewProfile() {
    const int answer = Wrapper::profileIsNew();
    if (answer != 1) {
        Logger::logWithLevel(Logger::Info, "the profile is not new (%@)", answer);
    }
    return answer == 1;
}

QString QMCore::localDatabasesFolder() {
    return QDir(getLocalCoreDirectory()).filePath(QStringLiteral("AppData/hosts"));
}

QString QMCore::backupsFolder() {
    return QDir(getLocalCoreDirectory()).filePath(QStringLiteral("AppData/backups"));
}

QString QMCore::setUpRefusal() {
    // The core names its refusal in its report until a start succeeds.
    const QString report = coreDiagnosticInfo();
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("INIT_REFUSED\t"))) {
            return line.mid(13).trimmed();
        }
    }
    return QStringLiteral("the folder %1 cannot be used").arg(getLocalCoreDirectory());
}

QString QMCore::toldStoreRefusal() {
    if (!setUpFlag()) {
        return QStringLiteral("the rule database cannot be opened");
    }
    if (foundation::endingRequested()) {
        // What the end could not write is kept for the next start.
        return QStringLiteral("the program is ending");
    }
    if (const QString file = DatabaseDamage::fileWithUnreadRecords(); !file.isEmpty()) {
        return QStringLiteral("the rule database %1 holds records that cannot be read").arg(file);
    }
    StoreRefusal& state = storeRefusalState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.reason;
}

QString QMCore::storeRefusal() {
    if (!setUpFlag()) {
        return QStringLiteral("the rule database cannot be opened: %1").arg(setUpRefusal());
    }
    // A change that comes before the verdict of the check beside the start
    // is taken: the set list holds its write until the verdict (a write
    // would wait for the check), and damage the verdict finds refuses it
    // then as any save into a damaged file, which keeps it.
    if (const QString file = DatabaseDamage::fileWithUnreadRecords(); !file.isEmpty()) {
        return QStringLiteral("the rule database %1 holds records that cannot be read, and "
                              "nothing is saved into it until it is restored from a backup")
            .arg(file);
    }
    StoreRefusal& state = storeRefusalState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.reason.isEmpty()) {
        return QStringLiteral("the rule database refuses every save: %1").arg(state.reason);
    }
    return {};
}

bool QMCore::writesWaitForStartCheck() {
    return setUpFlag() && !foundation::endingRequested() &&
           !DatabaseDamage::awaitStartCheckVerdict(std::chrono::milliseconds(0));
}

void QMCore::whenStartCheckDone(std::function<void()> go) {
    // Looked at a few times a second on the main thread, which never waits
    // for the verdict (nor does a thread of its own outlive the end). The
    // end asks for no verdict: it stops the check, and its writes go as the
    // start read the file.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    auto* poll = new QTimer(application);
    poll->setInterval(std::chrono::milliseconds(100));
    QObject::connect(poll, &QTimer::timeout, poll, [poll, go = std::move(go)] {
        if (foundation::endingRequested()) {
            poll->deleteLater();
            return;
        }
        if (!DatabaseDamage::awaitStartCheckVerdict(std::chrono::milliseconds(0))) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        go();
    });
    poll->start();
}

QMCore::BackupRestore QMCore::restoreNewestBackupEndingCore() {
    restoringFlag() = true;
    {
        std::shared_future<bool> pending;
        {
            const std::lock_guard lock(backgroundSetupMutex());
            pending = std::exchange(backgroundSetup(), {});
        }
        if (pending.valid()) {
            pending.wait();
        }
    }
    if (setUpFlag()) {
        Wrapper::shutDownQuillmate();
        setUpFlag() = false;
    }
    BackupRestore restore = restoreNewestBackup();
    if (restore.restored) {
        noteSaveAnswer(true, {});
        DatabaseDamage::forgetAfterRestore();
    }
    // Here, beside the event loop: a large base takes a while to load. The
    // restore stays flagged until the core runs again, so that no call of
    // the main thread sets the core up at the same time.
    setUpCore();
    restoringFlag() = false;
    return restore;
}

QMCore::BackupRestore QMCore::restoreNewestBackup() {
    BackupRestore restore;
    if (setUpFlag()) {
        restore.error = QStringLiteral("the rule database is in use");
        return restore;
    }
    {
        // A set-up still on its way ends first: the file is replaced only
        // while nothing reads it.
        std::shared_future<bool> pending;
        {
            const std::lock_guard lock(backgroundSetupMutex());
            pending = backgroundSetup();
        }
        if (pending.valid()) {
            pending.wait();
        }
    }
    const std::optional<std::string> answer =
        Wrapper::restoreNewestBackup(toStd(getLocalCoreDirectory()));
    const QJsonObject object =
        QJsonDocument::fromJson(QByteArray::fromStdString(answer.value_or(std::string()))).object();
    if (object.contains(QStringLiteral("restored_from"))) {
        restore.restored = true;
        restore.restoredFrom = object.value(QStringLiteral("restored_from")).toString();
        restore.setAside = object.value(QStringLiteral("set_aside")).toString();
        restore.carriedRules = object.value(QStringLiteral("carried_rules")).toInteger();
        restore.carriedSets = object.value(QStringLiteral("carried_sets")).toInteger();
        restore.uncarriedRules = object.value(QStringLiteral("uncarried_rules")).toInteger();
        for (const QJsonValue& name :
             object.value(QStringLiteral("uncarried_abbreviations")).toArray()) {
            restore.uncarriedAbbreviations.append(name.toString());
        }
        Logger::logWithLevel(Logger::Warning, "the rule database was restored from %@", restore.restoredFrom);
    } else {
        restore.error = object.value(QStringLiteral("error")).toString();
        if (restore.error.isEmpty()) {
            restore.error = QStringLiteral("the core gave no answer");
        }
        Logger::logWithLevel(Logger::Error, "no backup restored: %@", restore.error);
    }
    return restore;
}

bool QMCore::backUpDatabaseIfDue() {
    if (!setUpFlag()) {
        return false;
    }
    return backup_local_quillmate_database() == 1;
}

bool QMCore::setupCoreDirectoriesNow() {
    if (setUpFlag()) {
        return true;
    }
    if (restoringFlag()) {
        return false;
    }
    return setUpCore();
}

bool QMCore::setUpCore() {
    const QString path = getLocalCoreDirectory();
    const QFileInfo info(path);
    Logger::logWithLevel(Logger::Info, "QMCore local dir %@ exits %@ isDir %@", path,
                         info.exists() ? 1 : 0, info.isDir() ? 1 : 0);
    int code = -10;
    if (info.exists() && info.isDir()) {
        // Its progress lines stay in its log file: the console's level is
        // lowered only below.
        const CoreStartLogFilter quietStart;
        code = Wrapper::setQuillmateBaseDir(toStd(path));
    }
    if (code == 0) {
        setUpFlag() = true;
    } else {
        Logger::logWithLevel(Logger::Error, "QMCore setQuillmateBaseDir failed %@", code);
    }
    setLogLevelFileLogLevel(QStringLiteral("warn"), QStringLiteral("debug"));
    return code == 0;
}

void QMCore::setRulePageSizeForTesting(int size) {
    rulePageSize() = size > 0 ? size : defaultRulePageSize;
}

void QMCore::setEnding(bool ending) {
    EndingState& end = endingState();
    const std::lock_guard<std::mutex> lock(end.mutex);
    end.ending = ending;
    end.refusal.clear();
    if (!ending) {
        end.refusedBeforeEnd = false;
    }
}

bool QMCore::refusedOnlyForTheEnd() {
    EndingState& end = endingState();
    const std::lock_guard<std::mutex> lock(end.mutex);
    return end.ending && !end.refusedBeforeEnd && refusedForTheEndsStop(end.refusal);
}

void QMCore::stopFileChecks() noexcept {
    Wrapper::stopFileChecks(true);
}

namespace {

// Some turns of SQLite's waiting: a writer's commit is over by then, and a
// person notices none of it.
constexpr int shortLockWaitMs = 20;

}  // namespace

void QMCore::keepLockWaitsShortOnThisThread() {
    Wrapper::setLockWaitOfThisThread(shortLockWaitMs);
}

void QMCore::forgetSetUpForTesting() {
    {
        std::shared_future<bool> pending;
        {
            const std::lock_guard lock(backgroundSetupMutex());
            pending = std::exchange(backgroundSetup(), {});
        }
        if (pending.valid()) {
            pending.wait();
        }
    }
    setUpFlag() = false;
    Wrapper::stopFileChecks(false);
    pendingTombstones().clear();
    refusals().clear();
    noteSaveAnswer(true, {});
    retry().clear();
}

bool QMCore::setLogLevelFileLogLevel(const QString& console, const QString& file) {
    return Wrapper::setLogLevelLogFileLevel(toStd(console), toStd(file));
}

// --- Identity and model updates ----------------------------------------------------------

QString QMCore::hostUUID() {
    setupCoreDirectories();
    return SC::stringFromUUID(QString::fromStdString(Wrapper::localHostUUID()));
}

QString QMCore::UUDIDfromKey(const QString& key) {
    const std::optional<std::string> uuid = Wrapper::createUUIDfromKey(toStd(key));
    return uuid ? SC::stringFromUUID(QString::fromStdString(*uuid)) : QString();
}

bool QMCore::isModelUpdateAvailable() {
    return Wrapper::isModelUpdateAvailable();
}

bool QMCore::updateCore() {
    return Wrapper::updateQuillmateModel(false);
}

bool QMCore::forceUpdateCore() {
    return Wrapper::updateQuillmateModel(true);
}

bool QMCore::releaseLoadedExpansionData() {
    return Wrapper::releaseLoadedExpansionData();
}

QString QMCore::coreDiagnosticInfo() {
    return QString::fromStdString(Wrapper::diagnosticInfo().value_or(std::string()));
}

// --- Diagnostics ---------------------------------------------------------------------------------

QString QMCore::deletedObjectsDiagnosticReport() {
    DeletedObjectsReport::Source source;
    source.allSets = [] {
        return allSets(true).value(QStringLiteral("personal_sets")).toArray();
    };
    source.rulesOfSet = [](const QString& setUuid) {
        return rulesOfSet(toStd(setUuid), true).toArray();
    };
    source.allSubscriptions = [] { return allSubscriptions(true); };
    return DeletedObjectsReport::report(source);
}
