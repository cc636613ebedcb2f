#include <gtest/gtest.h>

#include "exchange/subscriptions/SubscriptionChecks.h"
#include "model/RuleModelTestSupport.h"

namespace {

using namespace exchange::subscriptions;
using Result = SubscriptionDownload::Result;

TEST(SubscriptionChecksTest, EachEndOfACheckWritesItsLine) {
    app_test::RecordingRuleServices services;
    AbbreviationSetPtr set = app_test::makeSet("Team");
    Result unchanged;
    unchanged.outcome = Result::Outcome::Unchanged;
    EXPECT_EQ(checkResultLine(unchanged, *set).text, "up to date");

    Result updated;
    updated.outcome = Result::Outcome::Updated;
    EXPECT_EQ(checkResultLine(updated, *set).text, "updated");
    updated.heldBack.append(app_test::addRule(*set, "run", "{shell echo}"));
    updated.heldBack.append(app_test::addRule(*set, "run2", "{shell echo}"));
    EXPECT_EQ(checkResultLine(updated, *set).text, "updated (2 rules wait for approval)");

    Result status;
    status.outcome = Result::Outcome::Failed;
    status.failure = Result::Failure::Status;
    status.status = 404;
    EXPECT_EQ(checkResultLine(status, *set).text, "download failed (status 404)");
    EXPECT_EQ(checkResultLine(status, *set).style, CheckAllLog::Style::BoldWarning);
    EXPECT_EQ(failureCause(status), "download error 404");

    Result unreadable = status;
    unreadable.failure = Result::Failure::Unreadable;
    EXPECT_EQ(checkResultLine(unreadable, *set).text, "extracting download failed");
    EXPECT_EQ(failureCause(unreadable), "could not decode downloaded set");

    Result connection = status;
    connection.failure = Result::Failure::Connection;
    connection.error = "host not found";
    EXPECT_EQ(checkResultLine(connection, *set).text, "download failed: host not found");
    connection.error.clear();
    EXPECT_EQ(failureCause(connection), "unknown error");
}

TEST(SubscriptionChecksTest, AFailureNoticeComesWhenAskedAndAtMostDaily) {
    struct Case {
        const char *notes;
        bool asks;
    };
    const Case cases[] = {
        {"Team snippets\nUpdate Notification: ALWAYS", true},
        {"update notification:   on error", true},
        {"update notification: on failure please", true},
        {"update notification: never", false},
        {"nothing here", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(descriptionAsksForFailureNotice(c.notes), c.asks) << c.notes;

    app_test::RecordingRuleServices services;
    AbbreviationSetPtr set = app_test::makeSet("Team");
    set->setNotesData(QByteArray("update notification: always"));
    QStringList shown;
    const Notifier notify = [&](const QString &title, const QString &text) { shown << title + "|" + text; };
    const QDateTime start(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    EXPECT_TRUE(notifyFailureIfAsked(*set, "download error 404", start, notify));
    EXPECT_FALSE(notifyFailureIfAsked(*set, "download error 404", start.addSecs(23 * 3600), notify));
    EXPECT_TRUE(notifyFailureIfAsked(*set, "download error 500", start.addSecs(24 * 3600 + 1), notify));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "Subscription update failed|The subscription of the set \"Team\" could not be "
                        "checked or updated (download error 404).");

    AbbreviationSetPtr quiet = app_test::makeSet("Quiet");
    EXPECT_FALSE(notifyFailureIfAsked(*quiet, "x", start, notify));
}

} // namespace
