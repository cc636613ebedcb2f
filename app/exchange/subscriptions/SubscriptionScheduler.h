#pragma once
// Checks subscribed sets for new editions in the background, one due set at
// a time, when a check cannot disturb the user: not while a sheet or a small
// editing window is open, not while the user types, not while another
// download runs, and not in the first minutes after waking up or starting
// (synced folders may still be arriving). Sets subscribed through "file://"
// are also checked when their folder changes. A check of all subscriptions
// walks every subscribed set in list order and writes its progress to a log.
//
// Everything the scheduler reads of the rest of the program comes through
// `Environment`, so that tests drive it on a fake clock with a fake timer.
// Main thread only.
#include "model/AbbreviationSet.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Clock;
}

namespace exchange::subscriptions {

// The scheduler's one pending timer.
class SchedulerTimer {
public:
    virtual ~SchedulerTimer() = default;
    // Replaces the pending timer by one firing once after `seconds`.
    virtual void start(double seconds, std::function<void()> fire) = 0;
    virtual void stop() = 0;
};
std::unique_ptr<SchedulerTimer> makeQtSchedulerTimer();

// What the progress log of a check of all subscriptions shows.
class CheckAllLog {
public:
    enum class Style { Plain, Bold, BoldWarning };
    virtual ~CheckAllLog() = default;
    virtual void clear() = 0;
    virtual void append(const QString &text, Style style) = 0;
    // Everything from the last line feed to the end.
    virtual void removeLastLine() = 0;
    // The run ended or was cancelled: the button becomes "OK".
    virtual void runEnded() = 0;
    virtual void runStarted() = 0;
};

// When the synced folders can be trusted: 300 s after the last wake-up, else
// after the start of the program; in the program's first 300 s, after the
// start of the cloud-storage client (else of the desktop session). Answers
// the seconds still to wait, 0 when safe or when no start time is known.
struct SyncSafetyFacts {
    std::optional<QDateTime> lastWakeUp;
    std::optional<QDateTime> programStart;
    std::optional<QDateTime> syncClientStart;
    std::optional<QDateTime> sessionStart;
};
double timeUntilSyncSafe(const SyncSafetyFacts &facts, const QDateTime &now);
// The facts of this machine: the cloud-storage client found by its process
// name (the setting "syncClientProcessName", default "dropbox").
SyncSafetyFacts currentSyncSafetyFacts(const std::optional<QDateTime> &lastWakeUp);

class SubscriptionScheduler {
public:
    struct Environment {
        // The sets of the set list in order, headers left out.
        std::function<QList<AbbreviationSetPtr>()> sets;
        // A sheet is attached to the list window; `checkAllSheet` tells
        // whether the only one is the check-all sheet.
        std::function<bool()> otherSheetOpen;
        // Quick search is searching, quick define or an input form is up, or
        // a set is being renamed.
        std::function<bool()> editingElsewhere;
        std::function<double()> idleSeconds;
        std::function<qsizetype()> activeDownloads;
        std::function<SyncSafetyFacts()> syncSafety;
        std::function<std::optional<QDateTime>(AbbreviationSet &)> nextCheckDate;
        std::function<double(AbbreviationSet &)> extraDelay;
        // Starts one check (download or file read); its end calls checkSubscriptions.
        std::function<void(AbbreviationSet &)> checkSubscription;
        // A one-shot delayed call (the folder change's random delay).
        std::function<void(double seconds, std::function<void()>)> after;
        // The folders of "file://" subscriptions to watch (replaces the last list).
        std::function<void(const QSet<QString> &folders)> watchFolders;
        std::function<void()> reloadSetTable;
    };

    SubscriptionScheduler(Environment environment, const platform::Clock &clock,
                          std::unique_ptr<SchedulerTimer> timer);
    ~SubscriptionScheduler();

    void setLog(CheckAllLog *log) { log_ = log; }

    // The scheduler's step: wait, check the next set of a check of all
    // subscriptions, or the next due set.
    void checkSubscriptions();
    // The due set to check next (also updates the watched folders).
    AbbreviationSetPtr nextSubscriptionUpdateSet();
    // A watched folder changed: its "file://" sets are checked after their
    // random delays.
    void directoryChanged(const QString &folder);

    void checkSubscriptionOfSet(AbbreviationSet &set);
    void toggleSubscriptionPause(AbbreviationSet &set);

    // Starts a check of all subscriptions (paused sets are listed as paused).
    void updateAllSubscriptions();
    // The check-all sheet's button: cancels a run, or closes the sheet (true).
    bool closeAllSubscriptionCheck();
    bool checkAllInProgress() const { return checkAllInProgress_; }
    bool runActive() const { return queue_.has_value(); }

    // The check-all log; nothing happens while no run is active.
    void checkAllMessage(const QString &text, CheckAllLog::Style style = CheckAllLog::Style::Plain);
    void checkAllNewLineWithTab(bool tab);
    void removeLastCheckAllMessage();

    const QSet<QString> &watchedFolders() const { return watchedFolders_; }

private:
    void allSubscriptionsChecked();
    void wait(double seconds);
    QDateTime now() const;

    Environment env_;
    const platform::Clock &clock_;
    std::unique_ptr<SchedulerTimer> timer_;
    CheckAllLog *log_ = nullptr;
    std::optional<QList<AbbreviationSetPtr>> queue_;
    bool checkAllInProgress_ = false;
    QSet<QString> watchedFolders_;
};

} // namespace exchange::subscriptions
