#include "model/sync/CoreDirectoryWatch.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "foundation/Logger.h"
#include "model/storage/QMCore.h"
#include "model/sync/SyncedDirectories.h"
#include "platform/Clock.h"
#include "platform/IdleTime.h"

namespace {

const platform::Clock& systemClock() {
    static platform::SystemClock clock;
    return clock;
}

}  // namespace

CoreDirectoryWatch::CoreDirectoryWatch(Services services) : services_(std::move(services)) {
    if (!services_.localCoreDirectory) {
        services_.localCoreDirectory = [] { return QMCore::getLocalCoreDirectory(); };
    }
    if (!services_.syncedDirectoryPaths) {
        services_.syncedDirectoryPaths = [] {
            QStringList paths;
            for (const auto& directory : SyncedDirectories::syncedDirectories()) {
                paths.append(directory->path());
            }
            return paths;
        };
    }
    if (!services_.localHostUUID) {
        services_.localHostUUID = [] { return QMCore::hostUUID().toLower(); };
    }
    if (!services_.isModelUpdateAvailable) {
        services_.isModelUpdateAvailable = [] { return QMCore::isModelUpdateAvailable(); };
    }
    if (!services_.updateCore) {
        services_.updateCore = [] { return QMCore::updateCore(); };
    }
    if (services_.clock == nullptr) {
        services_.clock = &systemClock();
    }
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { updateStorage(); });
    QObject::connect(&pollTimer_, &QTimer::timeout, [this] { pollForChanges(); });
    // The database files a sync tool writes in place count as changes.
    LWDirWatcher::reportWrittenFilesNamed({QStringLiteral("sets.qmdb"), QStringLiteral("sets.qmdb-wal")});
}

CoreDirectoryWatch::~CoreDirectoryWatch() {
    timer_.stop();
    pollTimer_.stop();
    for (const QString& path : std::as_const(watched_)) {
        watcher().removeDirectory(path);
    }
    watcher().removeObserver(this);
}

LWDirWatcher& CoreDirectoryWatch::watcher() const {
    return services_.watcher != nullptr ? *services_.watcher : LWDirWatcher::sharedWatcher();
}

namespace {

int& ownWritesElsewhere() {
    static int running = 0;
    return running;
}

// When the last of them ended, on the steady clock.
std::optional<std::chrono::steady_clock::time_point>& ownWriteElsewhereEnded() {
    static std::optional<std::chrono::steady_clock::time_point> ended;
    return ended;
}

}  // namespace

void CoreDirectoryWatch::beginOwnWriteElsewhere() {
    ++ownWritesElsewhere();
}

void CoreDirectoryWatch::endOwnWriteElsewhere() {
    if (ownWritesElsewhere() > 0 && --ownWritesElsewhere() == 0) {
        ownWriteElsewhereEnded() = std::chrono::steady_clock::now();
    }
}

bool CoreDirectoryWatch::ownWriteElsewhere() {
    return ownWritesElsewhere() > 0;
}

double CoreDirectoryWatch::secondsSinceOwnChange() const {
    if (ownWriteElsewhere()) {
        return 0;
    }
    double since = 1e9;
    if (lastOwnChange_) {
        since = std::chrono::duration<double>(services_.clock->now() - *lastOwnChange_).count();
    }
    if (const auto& ended = ownWriteElsewhereEnded()) {
        since = std::min(since, std::chrono::duration<double>(std::chrono::steady_clock::now() - *ended).count());
    }
    return since;
}

void CoreDirectoryWatch::willChange(const QString& reason) {
    Logger::logWithLevel(Logger::Trace, "willChange: %@", reason);
    lastOwnChange_ = services_.clock->now();
    stopUpdateTimer();
}

QString CoreDirectoryWatch::localHostDirectoryName() {
    if (hostFolderName_.isEmpty()) {
        hostFolderName_ = services_.localHostUUID().toLower();
    }
    return hostFolderName_;
}

void CoreDirectoryWatch::watchCoreDirectories() {
    QStringList bases;
    const QString local = QDir(services_.localCoreDirectory()).filePath(QStringLiteral("AppData/hosts"));
    if (QFileInfo(local).isDir()) {
        bases.append(local);
    }
    for (const QString& synced : services_.syncedDirectoryPaths()) {
        const QString hosts = QDir(synced).filePath(QStringLiteral("QuillmateSync/hosts"));
        if (QFileInfo(synced).isDir() && QFileInfo(hosts).isDir()) {
            bases.append(hosts);
        }
    }
    const QString own = localHostDirectoryName();
    QSet<QString> wanted;
    for (const QString& base : bases) {
        QDir folder(base);
        if (!folder.isReadable()) {
            continue;
        }
        wanted.insert(base);
        for (const QFileInfo& entry : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!own.isEmpty() && entry.fileName().compare(own, Qt::CaseInsensitive) == 0) {
                continue;  // this host's own writes never come back as changes
            }
            wanted.insert(entry.filePath());
        }
    }
    for (const QString& path : QSet<QString>(watched_)) {
        if (!wanted.contains(path)) {
            watcher().removeDirectory(path);
            watched_.remove(path);
        }
    }
    if (wanted.isEmpty()) {
        return;
    }
    watcher().removeObserver(this);
    for (const QString& path : std::as_const(wanted)) {
        if (watcher().addDirectory(path)) {
            watched_.insert(path);
        }
    }
    watcher().addObserver(this);
    observing_ = true;
}

void CoreDirectoryWatch::updateStorageUnlessHeld() {
    if (services_.interactionInProgress) {
        if (const std::optional<QString> reason = services_.interactionInProgress()) {
            Logger::logWithLevel(Logger::Trace, "Set update postponed (%@)", *reason);
            postponementReason_ = *reason;
            startUpdateTimer();
            return;
        }
    }
    updateStorageImmediately();
}

void CoreDirectoryWatch::syncedDirectoriesChanged() {
    watchCoreDirectories();
    if (services_.setList == nullptr) {
        return;
    }
    // While the user works in a window that holds sets the reload is owed
    // and the update timer brings it once the window has closed.
    if (services_.interactionInProgress) {
        if (const std::optional<QString> reason = services_.interactionInProgress()) {
            Logger::logWithLevel(Logger::Trace, "Set update postponed (%@)", *reason);
            postponementReason_ = *reason;
            reloadOwed_ = true;
            startUpdateTimer();
            return;
        }
    }
    services_.setList->reloadSetsAfterChange();
}

void CoreDirectoryWatch::startPolling(int intervalMs) {
    pollTimer_.start(intervalMs);
}

void CoreDirectoryWatch::pollForChanges() {
    // A check on its way, or probably the echo of an own write: nothing to add.
    if (timer_.isActive() || secondsSinceOwnChange() <= ownChangeWindow) {
        return;
    }
    if (reloadOwed_ || services_.isModelUpdateAvailable()) {
        Logger::logWithLevel(Logger::Trace, "the core's databases changed outside the watched folders");
        startUpdateTimer();
    }
}

void CoreDirectoryWatch::othersChangesTakenIn() {
    reloadOwed_ = true;
    if (!timer_.isActive()) {
        startUpdateTimer();
    }
}

void CoreDirectoryWatch::directoryChanged(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "Core directory changed (%@ characters)", path.size());
    if (path.endsWith(QLatin1String("hosts"))) {
        watchCoreDirectories();
    }
    const double since = secondsSinceOwnChange();
    if (since > ownChangeWindow) {
        Logger::logWithLevel(Logger::Trace, "handling directory change (%@)", QString::number(since, 'f', 1));
        startUpdateTimer();
        return;
    }
    // Probably the echo of an own write; but a foreign change may hide in
    // it, so look again once the window has passed.
    Logger::logWithLevel(Logger::Trace, "deferring directory change (%@)", QString::number(since, 'f', 1));
    startUpdateTimer(static_cast<int>((ownChangeWindow - since) * 1000.0) + updateDelayMs);
}

void CoreDirectoryWatch::startUpdateTimer(int delayMs) {
    stopUpdateTimer();
    timer_.start(delayMs);
}

void CoreDirectoryWatch::stopUpdateTimer() { timer_.stop(); }

void CoreDirectoryWatch::updateStorage() {
    stopUpdateTimer();
    std::optional<QString> reason;
    if (services_.interactionInProgress) {
        reason = services_.interactionInProgress();
    }
    if (!reason && services_.idle) {
        const double idle = services_.idle->idleSeconds();
        if (idle >= 0 && idle < busyIdleSeconds) {
            reason = QStringLiteral("busy");
        }
    }
    if (!reason && ownWriteElsewhere()) {
        reason = QStringLiteral("own write");
    }
    if (reason) {
        if (*reason != postponementReason_) {
            Logger::logWithLevel(Logger::Trace, "Set update postponed (%@)", *reason);
            postponementReason_ = *reason;
        }
        startUpdateTimer();
        return;
    }
    if (!postponementReason_.isEmpty()) {
        Logger::logWithLevel(Logger::Trace, "Performing set update after delay (%@)", postponementReason_);
        postponementReason_.clear();
    }
    updateStorageImmediately();
}

bool CoreDirectoryWatch::updateStorageImmediately() {
    stopUpdateTimer();
    if (!reloadOwed_ && !services_.isModelUpdateAvailable()) {
        return false;
    }
    // Pending edits go to the core before it takes the other hosts' changes in.
    if (services_.setList != nullptr) {
        services_.setList->flushPendingSaves();
    }
    Logger::logWithLevel(Logger::Trace, "updating core");
    // The flush above may have taken the change in already (and owes the reload).
    if (!services_.updateCore() && !reloadOwed_) {
        Logger::logWithLevel(Logger::Trace, "no reload needed");
        return false;
    }
    Logger::logWithLevel(Logger::Trace, "reloading sets after change");
    if (services_.setList != nullptr) {
        services_.setList->reloadSetsAfterChange();
    }
    // The reload read the core after every save it wrote: whatever those
    // saves took in is shown.
    reloadOwed_ = false;
    stopUpdateTimer();
    lastOwnChange_.reset();
    return true;
}
