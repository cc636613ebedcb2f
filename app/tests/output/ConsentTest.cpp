#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QUuid>

#include "keystroke/ExpansionOutputDesktop.h"
#include "subscriptions/LoopbackServer.h"

using namespace keystroke;

TEST(OutputConsent, SetsReachOutsideOnlyWithTheUsersAgreement) {
    ExpansionRule rule;
    rule.setName = QStringLiteral("Mine");
    // A set of its own each run: the consent is remembered in the settings.
    rule.setUUID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    int asked = 0;
    bool answer = false;
    const auto confirm = [&](const QString& question) {
        ++asked;
        EXPECT_TRUE(question.contains(QStringLiteral("\"Mine\"")));
        return answer;
    };
    // Declined: asked again the next time.
    EXPECT_FALSE(mayUseWithConsent(OutputConsentKind::FetchAddresses, rule, confirm));
    EXPECT_FALSE(mayUseWithConsent(OutputConsentKind::FetchAddresses, rule, confirm));
    EXPECT_EQ(asked, 2);
    // Allowed once: remembered for that set and kind only.
    answer = true;
    EXPECT_TRUE(mayUseWithConsent(OutputConsentKind::FetchAddresses, rule, confirm));
    EXPECT_TRUE(mayUseWithConsent(OutputConsentKind::FetchAddresses, rule, confirm));
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(mayUseWithConsent(OutputConsentKind::OpenFiles, rule, {}));
    // Sets the user imported or subscribed to are refused without asking.
    rule.trusted = false;
    EXPECT_FALSE(mayUseWithConsent(OutputConsentKind::FetchAddresses, rule, confirm));
    EXPECT_EQ(asked, 3);
}

TEST(OutputConsent, OnlyWebAddressesAreFetched) {
    for (const char* address : {"file:///etc/passwd", "ftp://example.org/x", "not an address"}) {
        std::optional<QString> error;
        fetchWebPage(QString::fromLatin1(address), std::chrono::milliseconds(100),
                     [&](std::optional<QByteArray> page, QString reason) {
                         EXPECT_FALSE(page);
                         error = reason;
                     });
        EXPECT_TRUE(error.has_value()) << address;
    }
}

// A server that sends a byte now and then is never silent long enough for the
// idle limit: the overall limit ends the wait, and the expansion goes on.
TEST(OutputWebPage, ASlowDripEndsAtTheOverallLimit) {
    using subscriptions_test::LoopbackServer;
    LoopbackServer server;
    server.routes["/drip"] = [](const LoopbackServer::Request&) {
        LoopbackServer::Answer answer;
        answer.body = QByteArray(400, 'x');
        answer.dripMilliseconds = 20;  // 8 seconds for the whole page
        return answer;
    };
    server.routes["/page"] = [](const LoopbackServer::Request&) {
        LoopbackServer::Answer answer;
        answer.body = "<p>hi</p>";
        return answer;
    };
    std::optional<std::pair<std::optional<QByteArray>, QString>> result;
    const auto keep = [&result](std::optional<QByteArray> page, QString error) {
        result.emplace(std::move(page), std::move(error));
    };
    QElapsedTimer clock;
    clock.start();
    fetchWebPageWithin(server.url("/drip").toString(), std::chrono::milliseconds(1000),
                       std::chrono::milliseconds(600), keep);
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 6000);
    EXPECT_FALSE(result->first);
    EXPECT_TRUE(result->second.contains(QStringLiteral("did not arrive"))) << result->second.toStdString();
    EXPECT_LT(clock.elapsed(), 5000);

    result.reset();
    fetchWebPageWithin(server.url("/page").toString(), std::chrono::milliseconds(1000),
                       std::chrono::milliseconds(5000), keep);
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
    ASSERT_TRUE(result->first) << result->second.toStdString();
    EXPECT_EQ(*result->first, QByteArray("<p>hi</p>"));
}
