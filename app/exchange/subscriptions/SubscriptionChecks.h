#pragma once
// The end of one subscription check as the user sees it: the line in the
// check-all log, the failure recorded on the set, and the desktop
// notification a set can ask for in its description ("update notification:
// on error", "on failure" or "always"), at most once per set and day.
#include "exchange/subscriptions/SubscriptionScheduler.h"
#include "model/subscriptions/SubscriptionDownload.h"
#include "model/subscriptions/SubscriptionSchedule.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace exchange::subscriptions {

struct CheckLine {
    QString text;
    CheckAllLog::Style style = CheckAllLog::Style::Plain;
};

// The log line of a finished check: "up to date (date)", "updated" (with the
// rules waiting for approval), or why it failed.
CheckLine checkResultLine(const SubscriptionDownload::Result &result, const AbbreviationSet &set);

// The cause recorded on the set for a failed check.
QString failureCause(const SubscriptionDownload::Result &result);

// Whether the set's description asks to be told of failed checks.
bool descriptionAsksForFailureNotice(const QString &notes);

using Notifier = std::function<void(const QString &title, const QString &text)>;
// Shows the failure notice when the set asks for it and none was shown in
// the last 24 hours; records the time on the set. True when shown.
bool notifyFailureIfAsked(AbbreviationSet &set, const QString &cause, const QDateTime &now,
                          const Notifier &notify);

// The subscriptions' services joined to the scheduler: downloads report to
// its log, failures notify, every end of a check runs the scheduler's step.
// `applyResult` takes a finished download into the set list.
struct CheckServices {
    SubscriptionScheduler *scheduler = nullptr;
    std::function<bool(AbbreviationSet &, const SubscriptionDownload::Result &)> applyResult;
    std::function<void(const QUrl &, AbbreviationSet &,
                       std::function<void(const SubscriptionDownload::Result &)>)>
        download;
    Notifier notify;
    std::function<QDateTime()> now;
};
SubscriptionSchedule::Services scheduleServicesWithChecks(CheckServices services,
                                                          SubscriptionSchedule::Services given = {});

} // namespace exchange::subscriptions
