#pragma once
// The program's subscriptions: one scheduler over the running set list,
// downloads taken into the set list with their log lines and notices, file
// subscriptions read from their folder, and the folders of file
// subscriptions watched. The windows tell it when a sheet or an editing
// window is open; until they do, nothing counts as busy.
#include "exchange/subscriptions/SubscriptionScheduler.h"
#include "model/subscriptions/SubscriptionSchedule.h"

#include <QDateTime>

#include <functional>
#include <memory>

class LWDirWatcher;
class QObject;
class QTimer;

namespace platform {
class Clock;
class IdleTime;
} // namespace platform

namespace exchange::subscriptions {

// Reads a published set file for the subscribed set and takes it into the
// set list as its next edition; the set, or null when the file could not be
// read or stored.
AbbreviationSetPtr importFileSubscription(const QString &path, AbbreviationSet &set);

class SubscriptionService {
public:
    SubscriptionService(const platform::Clock &clock, std::shared_ptr<platform::IdleTime> idle);
    ~SubscriptionService();

    // The services the set list's subscription schedule runs with.
    SubscriptionSchedule::Services scheduleServices();
    SubscriptionScheduler &scheduler() { return *scheduler_; }

    // Set by the windows: a sheet other than the check-all sheet is open, or
    // an editing window (quick search, quick define, an input form) is busy.
    std::function<bool()> otherSheetOpen;
    std::function<bool()> editingElsewhere;
    std::function<void()> setTableChanged;
    // The computer woke from sleep.
    void noteWakeUp(const QDateTime &when) { lastWakeUp_ = when; }

    // Runs the first step 2 s after the start.
    void start();

private:
    const platform::Clock &clock_;
    std::shared_ptr<platform::IdleTime> idle_;
    std::optional<QDateTime> lastWakeUp_;
    std::unique_ptr<QObject> timerContext_;  // delayed calls end with the service
    std::unique_ptr<SubscriptionScheduler> scheduler_;
    std::unique_ptr<LWDirWatcher> watcher_;
    std::unique_ptr<QTimer> startTimer_;
    struct FolderObserver;
    std::unique_ptr<FolderObserver> observer_;
};

} // namespace exchange::subscriptions
