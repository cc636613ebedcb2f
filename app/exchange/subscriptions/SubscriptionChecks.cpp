#include "exchange/subscriptions/SubscriptionChecks.h"

#include "foundation/Logger.h"
#include "model/subscriptions/SubscriptionTrust.h"

#include <QCoreApplication>
#include <QLocale>

namespace exchange::subscriptions {

namespace {

QString checkText(const char *text) { return QCoreApplication::translate("Subscriptions", text); }

QString shownDate(const QDateTime &date) {
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

} // namespace

CheckLine checkResultLine(const SubscriptionDownload::Result &result, const AbbreviationSet &set) {
    using Outcome = SubscriptionDownload::Result::Outcome;
    if (result.outcome == Outcome::Unchanged) {
        const QDateTime published = SubscriptionState::subscriptionPublicationDate(set);
        if (published.isValid())
            return {checkText("up to date (%1)").arg(shownDate(published))};
        return {checkText("up to date")};
    }
    if (result.outcome == Outcome::Updated) {
        if (!result.heldBack.isEmpty())
            return {QCoreApplication::translate("Subscriptions", "updated (%n rules wait for approval)", nullptr,
                                               int(result.heldBack.size())),
                    CheckAllLog::Style::Bold};
        return {checkText("updated")};
    }
    switch (result.failure) {
    case SubscriptionDownload::Result::Failure::Status:
        return {checkText("download failed (status %1)").arg(result.status), CheckAllLog::Style::BoldWarning};
    case SubscriptionDownload::Result::Failure::Unreadable:
        return {checkText("extracting download failed"), CheckAllLog::Style::BoldWarning};
    default:
        return {checkText("download failed: %1").arg(failureCause(result)), CheckAllLog::Style::BoldWarning};
    }
}

QString failureCause(const SubscriptionDownload::Result &result) {
    switch (result.failure) {
    case SubscriptionDownload::Result::Failure::Status:
        return checkText("download error %1").arg(result.status);
    case SubscriptionDownload::Result::Failure::Unreadable:
        return checkText("could not decode downloaded set");
    default:
        return result.error.isEmpty() ? checkText("unknown error") : result.error;
    }
}

bool descriptionAsksForFailureNotice(const QString &notes) {
    const QString lower = notes.toLower();
    const QLatin1String marker("update notification:");
    const qsizetype at = lower.indexOf(marker);
    if (at < 0)
        return false;
    const QString rest = lower.mid(at + marker.size()).trimmed();
    return rest.startsWith(QLatin1String("on error")) || rest.startsWith(QLatin1String("on failure")) ||
           rest.startsWith(QLatin1String("always"));
}

bool notifyFailureIfAsked(AbbreviationSet &set, const QString &cause, const QDateTime &now,
                          const Notifier &notify) {
    if (!descriptionAsksForFailureNotice(set.notesAsString()))
        return false;
    const QDateTime last = SubscriptionState::lastSubscriptionNotificationDate(set);
    if (last.isValid() && last.secsTo(now) < 86400 && last <= now)
        return false;
    if (notify) {
        notify(checkText("Subscription update failed"),
               checkText("The subscription of the set \"%1\" could not be checked or updated (%2).")
                   .arg(set.visibleName(), cause));
    }
    SubscriptionState::setLastSubscriptionNotificationDate(set, now);
    return true;
}

SubscriptionSchedule::Services scheduleServicesWithChecks(CheckServices services,
                                                          SubscriptionSchedule::Services given) {
    SubscriptionScheduler *scheduler = services.scheduler;
    given.checkAllMessage = [scheduler](const QString &line) {
        if (!scheduler)
            return;
        scheduler->checkAllNewLineWithTab(true);
        scheduler->checkAllMessage(line);
    };
    given.removeLastCheckAllMessage = [scheduler] {
        if (scheduler)
            scheduler->removeLastCheckAllMessage();
    };
    given.scheduleSubscribedSetsUpdate = [scheduler] {
        if (scheduler)
            scheduler->checkSubscriptions();
    };
    auto shared = std::make_shared<CheckServices>(std::move(services));
    given.importFromURL = [shared](const QUrl &url, AbbreviationSet &set) {
        if (!shared->download)
            return;
        AbbreviationSet *target = &set;
        shared->download(url, set, [shared, target](const SubscriptionDownload::Result &result) {
            SubscriptionScheduler *scheduler = shared->scheduler;
            // The set list checked that the set is still one of its own.
            if (shared->applyResult)
                shared->applyResult(*target, result);
            const CheckLine line = checkResultLine(result, *target);
            if (scheduler) {
                scheduler->checkAllNewLineWithTab(true);
                scheduler->checkAllMessage(line.text, line.style);
            }
            if (result.outcome == SubscriptionDownload::Result::Outcome::Failed) {
                const QString cause = failureCause(result);
                Logger::logWithLevel(Logger::Info, "** subscription download failed for set %@",
                                     target->uuid());
                const QDateTime now = shared->now ? shared->now() : QDateTime::currentDateTimeUtc();
                notifyFailureIfAsked(*target, cause, now, shared->notify);
            }
            if (scheduler)
                scheduler->checkSubscriptions();
        });
    };
    return given;
}

} // namespace exchange::subscriptions
