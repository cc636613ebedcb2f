#include "exchange/subscriptions/SubscriptionService.h"

#include "exchange/subscriptions/SubscriptionChecks.h"
#include "foundation/LWDirWatcher.h"
#include "foundation/Logger.h"
#include "foundation/text/LanguageDate.h"
#include "model/setlist/SetStorage.h"
#include "model/subscriptions/QMDataDownloader.h"
#include "model/subscriptions/SetListSubscriptionServices.h"
#include "model/subscriptions/SubscriptionDownload.h"
#include "platform/Clock.h"
#include "platform/IdleTime.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace exchange::subscriptions {

namespace {

constexpr qint64 kMaxFileSize = 64LL * 1024 * 1024;

QList<AbbreviationSetPtr> setListSets() {
    QList<AbbreviationSetPtr> sets;
    if (SetStorage *storage = SetStorage::shared()) {
        for (AbbreviationSet *set : storage->setsWithoutHeaders()) {
            if (AbbreviationSetPtr held = storage->sharedSet(set))
                sets.append(held);
        }
    }
    return sets;
}

} // namespace

AbbreviationSetPtr importFileSubscription(const QString &path, AbbreviationSet &set) {
    SetStorage *storage = SetStorage::shared();
    const AbbreviationSetPtr held = storage != nullptr ? storage->sharedSet(&set) : nullptr;
    if (!held)
        return nullptr;
    const QFileInfo info(path);
    // Only a regular file of a sane size: a pipe or a device would block.
    if (!info.isFile() || info.size() > kMaxFileSize) {
        Logger::logWithLevel(Logger::Warning, "file subscription of set %@: not a readable set file", set.uuid());
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const SubscriptionDownload::Result result = SubscriptionDownload::takeInEdition(held, file.readAll());
    if (result.outcome != SubscriptionDownload::Result::Outcome::Updated) {
        Logger::logWithLevel(Logger::Warning, "file subscription of set %@: %@", set.uuid(), result.error);
        return nullptr;
    }
    SetListSubscriptions::applyDownloadResult(*storage, set, result);
    return held;
}

struct SubscriptionService::FolderObserver final : LWDirectoryObserver {
    SubscriptionScheduler *scheduler = nullptr;
    void directoryChanged(const QString &path) override {
        if (scheduler)
            scheduler->directoryChanged(path);
    }
};

SubscriptionService::SubscriptionService(const platform::Clock &clock, std::shared_ptr<platform::IdleTime> idle)
    : clock_(clock), idle_(std::move(idle)), timerContext_(std::make_unique<QObject>()),
      observer_(std::make_unique<FolderObserver>()) {
    SubscriptionScheduler::Environment env;
    env.sets = setListSets;
    env.otherSheetOpen = [this] { return otherSheetOpen && otherSheetOpen(); };
    env.editingElsewhere = [this] { return editingElsewhere && editingElsewhere(); };
    env.idleSeconds = [this] {
        // A system that cannot tell counts as idle: checks still happen.
        const double seconds = idle_ ? idle_->idleSeconds() : -1;
        return seconds < 0 ? 1e9 : seconds;
    };
    env.activeDownloads = [] { return QMDataDownloader::numberOfActiveDownloads(); };
    env.syncSafety = [this] { return currentSyncSafetyFacts(lastWakeUp_); };
    env.nextCheckDate = [](AbbreviationSet &set) { return SubscriptionSchedule::shared().nextSubscriptionCheckDate(set); };
    env.extraDelay = [](AbbreviationSet &set) { return SubscriptionSchedule::shared().computerSpecificExtraDelay(set); };
    env.checkSubscription = [](AbbreviationSet &set) { SubscriptionSchedule::shared().checkSubscription(set); };
    env.after = [this](double seconds, std::function<void()> call) {
        // Dropped with the service: the call reaches into its scheduler.
        QTimer::singleShot(static_cast<int>(seconds * 1000), timerContext_.get(), std::move(call));
    };
    env.watchFolders = [this](const QSet<QString> &folders) {
        watcher_.reset();
        if (folders.isEmpty())
            return;
        watcher_ = LWDirWatcher::watcher();
        watcher_->addObserver(observer_.get());
        for (const QString &folder : folders)
            watcher_->addDirectory(folder);
    };
    env.reloadSetTable = [this] {
        if (setTableChanged)
            setTableChanged();
    };
    scheduler_ = std::make_unique<SubscriptionScheduler>(std::move(env), clock_, makeQtSchedulerTimer());
    observer_->scheduler = scheduler_.get();
}

SubscriptionService::~SubscriptionService() { watcher_.reset(); }

SubscriptionSchedule::Services SubscriptionService::scheduleServices() {
    CheckServices checks;
    checks.scheduler = scheduler_.get();
    checks.applyResult = [](AbbreviationSet &set, const SubscriptionDownload::Result &result) {
        SetStorage *storage = SetStorage::shared();
        return storage != nullptr && storage->sharedSet(&set) &&
               SetListSubscriptions::applyDownloadResult(*storage, set, result);
    };
    checks.download = [](const QUrl &url, AbbreviationSet &set,
                         std::function<void(const SubscriptionDownload::Result &)> done) {
        SetStorage *storage = SetStorage::shared();
        const AbbreviationSetPtr held = storage != nullptr ? storage->sharedSet(&set) : nullptr;
        if (!held)
            return;
        SubscriptionDownload::start(held, url, SubscriptionDownload::policyForSubscription(set),
                                    [held, done](const SubscriptionDownload::Result &result) {
                                        SetStorage *current = SetStorage::shared();
                                        if (current == nullptr || !current->sharedSet(held.get()))
                                            return;  // the set left the list meanwhile
                                        done(result);
                                    });
    };
    checks.notify = [](const QString &title, const QString &text) {
        UserNotificationExtensions::showNotificationWithTitle(title, text, QString());
    };
    const platform::Clock *clock = &clock_;
    checks.now = [clock] {
        return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  clock->wallNow().time_since_epoch())
                                                  .count());
    };
    SubscriptionSchedule::Services services;
    services.importFileSubscription = [](const QString &path, const QString &, AbbreviationSet &set) {
        return importFileSubscription(path, set);
    };
    services.updateSetTable = [this] {
        if (setTableChanged)
            setTableChanged();
    };
    return scheduleServicesWithChecks(std::move(checks), std::move(services));
}

void SubscriptionService::start() {
    startTimer_ = std::make_unique<QTimer>();
    startTimer_->setSingleShot(true);
    QObject::connect(startTimer_.get(), &QTimer::timeout, [scheduler = scheduler_.get()] {
        scheduler->checkSubscriptions();
    });
    startTimer_->start(2000);
}

} // namespace exchange::subscriptions
