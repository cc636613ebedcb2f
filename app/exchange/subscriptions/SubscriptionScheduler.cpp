#include "exchange/subscriptions/SubscriptionScheduler.h"

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/system/LWProcess.h"
#include "model/subscriptions/SubscriptionSchedule.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <unistd.h>

#include <algorithm>

namespace exchange::subscriptions {

namespace {

constexpr double kBusyRetry = 60;
constexpr double kTypingIdle = 15;
constexpr double kDownloadRetry = 1;
constexpr double kSyncSafeAfter = 300;
constexpr double kSyncRetryExtra = 5;
constexpr double kSafetyNet = 600;

QString schedulerText(const char *text) { return QCoreApplication::translate("Subscriptions", text); }

QString fileSubscriptionPath(const AbbreviationSet &set) {
    return SubscriptionState::localPathOfSource(SubscriptionState::subscriptionSource(set));
}

class QtSchedulerTimer final : public SchedulerTimer {
public:
    QtSchedulerTimer() { timer_.setSingleShot(true); }
    void start(double seconds, std::function<void()> fire) override {
        QObject::disconnect(connection_);
        connection_ = QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
        timer_.start(static_cast<int>(std::clamp(seconds, 0.0, 1e6) * 1000));
    }
    void stop() override {
        timer_.stop();
        QObject::disconnect(connection_);
    }

private:
    QTimer timer_;
    QMetaObject::Connection connection_;
};

std::optional<QDateTime> launchDateOf(const LWProcess::Pointer &process) {
    if (!process)
        return std::nullopt;
    const QDateTime date = process->launchDate();
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

} // namespace

std::unique_ptr<SchedulerTimer> makeQtSchedulerTimer() { return std::make_unique<QtSchedulerTimer>(); }

double timeUntilSyncSafe(const SyncSafetyFacts &facts, const QDateTime &now) {
    std::optional<QDateTime> reference = facts.lastWakeUp;
    if (!reference) {
        if (!facts.programStart) {
            Logger::logWithLevel(Logger::Debug, "** could not get sync time (program start unknown)");
            return 0;
        }
        reference = facts.programStart;
        if (reference->secsTo(now) < kSyncSafeAfter) {
            reference = facts.syncClientStart ? facts.syncClientStart : facts.sessionStart;
            if (!reference) {
                Logger::logWithLevel(Logger::Debug, "** could not get sync time (no client start)");
                return 0;
            }
        }
    }
    const double elapsed = reference->msecsTo(now) / 1000.0;
    if (elapsed <= 0) {
        Logger::logWithLevel(Logger::Debug, "** could not get sync time (%@)", elapsed);
        return 0;
    }
    if (elapsed >= kSyncSafeAfter)
        return 0;
    return kSyncSafeAfter - elapsed;
}

SyncSafetyFacts currentSyncSafetyFacts(const std::optional<QDateTime> &lastWakeUp) {
    SyncSafetyFacts facts;
    facts.lastWakeUp = lastWakeUp;
    facts.programStart = launchDateOf(LWProcess::currentProcess());
    const QString clientName =
        LWDefaults::userDefaults().stringForKeyDefaultValue(QStringLiteral("syncClientProcessName"),
                                                            QStringLiteral("dropbox"));
    facts.syncClientStart = launchDateOf(LWProcess::processWithIdentifier(clientName));
    // The desktop session began with its session leader.
    facts.sessionStart = launchDateOf(LWProcess::processWithPID(getsid(0)));
    return facts;
}

SubscriptionScheduler::SubscriptionScheduler(Environment environment, const platform::Clock &clock,
                                             std::unique_ptr<SchedulerTimer> timer)
    : env_(std::move(environment)), clock_(clock), timer_(std::move(timer)) {}

SubscriptionScheduler::~SubscriptionScheduler() = default;

QDateTime SubscriptionScheduler::now() const {
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              clock_.wallNow().time_since_epoch())
                                              .count());
}

void SubscriptionScheduler::wait(double seconds) {
    timer_->start(seconds, [this] {
        Logger::logWithLevel(Logger::Trace, "timed subscription check");
        checkSubscriptions();
    });
}

void SubscriptionScheduler::checkSubscriptions() {
    const bool busy = (env_.otherSheetOpen && env_.otherSheetOpen()) ||
                      (env_.editingElsewhere && env_.editingElsewhere());
    if (busy) {
        Logger::logWithLevel(Logger::Trace, "busy; check subscriptions again in a minute");
        wait(kBusyRetry);
        return;
    }
    const double idle = env_.idleSeconds ? env_.idleSeconds() : kTypingIdle;
    if (idle < kTypingIdle && !checkAllInProgress_) {
        const double again = kTypingIdle - idle + 1;
        Logger::logWithLevel(Logger::Trace, "busy; check subscriptions again in %@ seconds.", again);
        wait(again);
        return;
    }
    if (env_.activeDownloads && env_.activeDownloads() > 0) {
        Logger::logWithLevel(Logger::Trace, "still downloading (%@); postponing new download",
                             env_.activeDownloads());
        wait(kDownloadRetry);
        return;
    }
    if (queue_) {
        bool started = false;
        while (!queue_->isEmpty() && !started) {
            const AbbreviationSetPtr set = queue_->takeFirst();
            checkAllNewLineWithTab(false);
            checkAllNewLineWithTab(false);
            if (set->subscriptionIsPaused()) {
                const QString text = schedulerText("Subscription of %1 is paused");
                const qsizetype at = text.indexOf(QLatin1String("%1"));
                checkAllMessage(text.left(at));
                checkAllMessage(set->visibleName(), CheckAllLog::Style::Bold);
                checkAllMessage(text.mid(at + 2));
                continue;
            }
            checkAllMessage(schedulerText("Checking subscription of "));
            checkAllMessage(set->visibleName(), CheckAllLog::Style::Bold);
            started = true;
            if (env_.checkSubscription)
                env_.checkSubscription(*set);
        }
        if (queue_ && queue_->isEmpty() && !started)
            allSubscriptionsChecked();
    }
    const double safeIn = env_.syncSafety ? timeUntilSyncSafe(env_.syncSafety(), now()) : 0;
    if (safeIn > 0) {
        Logger::logWithLevel(Logger::Trace, "subscription checking must wait %@ sec for sync safety", safeIn);
        wait(safeIn + kSyncRetryExtra);
        return;
    }
    const AbbreviationSetPtr next = nextSubscriptionUpdateSet();
    if (!next) {
        Logger::logWithLevel(Logger::Trace, "no subscription check needed");
        timer_->stop();
        return;
    }
    wait(kSafetyNet);
    const std::optional<QDateTime> due = env_.nextCheckDate ? env_.nextCheckDate(*next) : std::nullopt;
    const double left = due ? now().msecsTo(*due) / 1000.0 : 0;
    Logger::logWithLevel(Logger::Trace, "next subscription check for set %@ in %@ sec", next->uuid(), left);
    if (left > 0) {
        wait(std::max(left, 2.0) + 2);
        return;
    }
    Logger::logWithLevel(Logger::Trace, "** checking subscription of set %@...", next->uuid());
    if (env_.checkSubscription)
        env_.checkSubscription(*next);
}

AbbreviationSetPtr SubscriptionScheduler::nextSubscriptionUpdateSet() {
    AbbreviationSetPtr best;
    std::optional<QDateTime> bestDate;
    QSet<QString> folders;
    const QList<AbbreviationSetPtr> sets = env_.sets ? env_.sets() : QList<AbbreviationSetPtr>();
    for (const AbbreviationSetPtr &set : sets) {
        if (!set || !set->isSubscribed() || set->subscriptionIsPaused())
            continue;
        const QString file = fileSubscriptionPath(*set);
        if (!file.isEmpty())
            folders.insert(QFileInfo(file).path());
        const std::optional<QDateTime> date = env_.nextCheckDate ? env_.nextCheckDate(*set) : std::nullopt;
        if (!date)
            continue;
        if (!best || *date < *bestDate) {
            best = set;
            bestDate = date;
        }
    }
    if (folders != watchedFolders_) {
        watchedFolders_ = folders;
        if (env_.watchFolders)
            env_.watchFolders(watchedFolders_);
    }
    return best;
}

void SubscriptionScheduler::directoryChanged(const QString &folder) {
    Logger::logWithLevel(Logger::Trace, "subscription directory changed");
    const QList<AbbreviationSetPtr> sets = env_.sets ? env_.sets() : QList<AbbreviationSetPtr>();
    for (const AbbreviationSetPtr &set : sets) {
        if (!set || !set->isSubscribed() || set->subscriptionIsPaused())
            continue;
        const QString file = fileSubscriptionPath(*set);
        if (file.isEmpty() || !file.startsWith(folder))
            continue;
        const double delay = env_.extraDelay ? env_.extraDelay(*set) : 0;
        Logger::logWithLevel(Logger::Trace, "  -- FILE CHECK FOR SET %@ (delay %@)", set->uuid(), delay);
        std::weak_ptr<AbbreviationSet> weak = set;
        auto check = [this, weak] {
            if (const AbbreviationSetPtr alive = weak.lock(); alive && env_.checkSubscription)
                env_.checkSubscription(*alive);
        };
        if (delay <= 0 || !env_.after)
            check();
        else
            env_.after(delay, check);
    }
    checkSubscriptions();
}

void SubscriptionScheduler::checkSubscriptionOfSet(AbbreviationSet &set) {
    if (set.isSubscribed() && env_.checkSubscription)
        env_.checkSubscription(set);
}

void SubscriptionScheduler::toggleSubscriptionPause(AbbreviationSet &set) {
    if (!set.isSubscribed())
        return;
    SubscriptionState::setSubscriptionIsPaused(set, !set.subscriptionIsPaused());
    if (env_.reloadSetTable)
        env_.reloadSetTable();
    checkSubscriptions();
}

void SubscriptionScheduler::updateAllSubscriptions() {
    QList<AbbreviationSetPtr> queue;
    const QList<AbbreviationSetPtr> sets = env_.sets ? env_.sets() : QList<AbbreviationSetPtr>();
    for (const AbbreviationSetPtr &set : sets) {
        if (set && set->isSubscribed())
            queue.append(set);
    }
    checkAllInProgress_ = true;
    queue_ = queue;
    if (log_)
        log_->clear();
    if (!queue.isEmpty()) {
        if (log_)
            log_->runStarted();
        const QString text = schedulerText("Checking %1 subscription(s):");
        const qsizetype at = text.indexOf(QLatin1String("%1"));
        checkAllMessage(text.left(at));
        checkAllMessage(QString::number(queue.size()), CheckAllLog::Style::Bold);
        checkAllMessage(text.mid(at + 2));
        checkSubscriptions();
    } else {
        queue_.reset();
        if (log_) {
            log_->append(schedulerText("There are no subscribed sets."), CheckAllLog::Style::Plain);
            log_->runEnded();
        }
    }
}

void SubscriptionScheduler::allSubscriptionsChecked() {
    checkAllNewLineWithTab(false);
    checkAllNewLineWithTab(false);
    checkAllMessage(schedulerText("Finished."), CheckAllLog::Style::Bold);
    queue_.reset();
    if (log_)
        log_->runEnded();
}

bool SubscriptionScheduler::closeAllSubscriptionCheck() {
    if (queue_) {
        checkAllNewLineWithTab(false);
        checkAllNewLineWithTab(false);
        checkAllMessage(schedulerText("Cancelled."), CheckAllLog::Style::BoldWarning);
        queue_.reset();
        if (log_)
            log_->runEnded();
        return false;
    }
    checkAllInProgress_ = false;
    return true;
}

void SubscriptionScheduler::checkAllMessage(const QString &text, CheckAllLog::Style style) {
    if (!queue_ || !log_)
        return;
    log_->append(text, style);
}

void SubscriptionScheduler::checkAllNewLineWithTab(bool tab) {
    checkAllMessage(tab ? QStringLiteral("\n\t") : QStringLiteral("\n"));
}

void SubscriptionScheduler::removeLastCheckAllMessage() {
    if (queue_ && log_)
        log_->removeLastLine();
}

} // namespace exchange::subscriptions
