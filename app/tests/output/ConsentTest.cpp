#include <gtest/gtest.h>

#include <QUuid>

#include "keystroke/ExpansionOutputDesktop.h"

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
