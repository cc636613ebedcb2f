#include <gtest/gtest.h>

#include "exchange/subscriptions/SubscriptionURLs.h"

namespace {

using namespace exchange::subscriptions;

TEST(SubscriptionURLsTest, OwnSchemesBecomeSecureWebAddresses) {
    const QString host = QStringLiteral("www.dropbox.com");
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"quils://example.org/a.qmpubset", "https://example.org/a.qmpubset"},
        {"quil://example.org/a.qmpubset", "https://example.org/a.qmpubset"},
        {"quillmate://example.org/a.qmpubset", "https://example.org/a.qmpubset"},
        {"quillmates://example.org/a.qmpubset", "https://example.org/a.qmpubset"},
        {"QUILS://example.org/a.qmpubset", "QUILS://example.org/a.qmpubset"},
        {"https://www.dropbox.com/s/x/a.qmpubset?dl=0", "https://www.dropbox.com/s/x/a.qmpubset?dl=1"},
        {"https://www.dropbox.com/s/x/a.qmpubset?dl=0&rlkey=1", "https://www.dropbox.com/s/x/a.qmpubset?dl=1&rlkey=1"},
        {"https://www.dropbox.com/s/x/a.qmpubset?raw=1", "https://www.dropbox.com/s/x/a.qmpubset?raw=1"},
        {"https://example.org/a.qmpubset?dl=0", "https://example.org/a.qmpubset?dl=0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ownSchemeToWeb(QString::fromUtf8(c.in), host), QString::fromUtf8(c.out)) << c.in;
}

TEST(SubscriptionURLsTest, ParameterReplacementTakesTheLastOrAnInnerOne) {
    EXPECT_EQ(replaceURLParameter("a?x=1&dl=0", "dl=0", "dl=1"), "a?x=1&dl=1");
    EXPECT_EQ(replaceURLParameter("a?dl=0&x=1&dl=0", "dl=0", "dl=1"), "a?dl=0&x=1&dl=1");
    EXPECT_EQ(replaceURLParameter("a?dl=0&x=1", "dl=0", "dl=1"), "a?dl=1&x=1");
    EXPECT_EQ(replaceURLParameter("a?xdl=0", "dl=0", "dl=1"), "a?xdl=0");
}

TEST(SubscriptionURLsTest, CanonicalFormsOfOneFileAreEqual) {
    const auto a = canonicalSubscriptionSource(QStringLiteral("HTTPS://Example.ORG/sets/a.qmpubset?x=1#top"));
    const auto b = canonicalSubscriptionSource(QStringLiteral("http://example.org/sets/a.qmpubset"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(canonicalSubscriptionSource(QStringLiteral("https://example.org/dir///")),
              canonicalSubscriptionSource(QStringLiteral("http://example.org/dir")));
    EXPECT_EQ(*canonicalSubscriptionSource(QStringLiteral("https://example.org/")), "http://example.org/");
    EXPECT_FALSE(canonicalSubscriptionSource(std::nullopt).has_value());
    // A query that is not part of a ".qmpubset" path stays.
    EXPECT_NE(canonicalSubscriptionSource(QStringLiteral("https://e.org/get?id=1")),
              canonicalSubscriptionSource(QStringLiteral("https://e.org/get?id=2")));
}

TEST(SubscriptionURLsTest, IntervalLabelsAndClosestChoice) {
    EXPECT_EQ(intervalLabel(900), "15m");
    EXPECT_EQ(intervalLabel(86400), "1d");
    EXPECT_EQ(intervalLabel(1209600), "14d");
    EXPECT_EQ(intervalLabel(1000), "1000s");
    const auto &menu = menuIntervals();
    EXPECT_EQ(closestInterval(menu, 3600, 86400), 3600);
    EXPECT_EQ(closestInterval(menu, 1000, 86400), 900);
    EXPECT_EQ(closestInterval(menu, 2250, 86400), 1800) << "a tie keeps the earlier, smaller item";
    EXPECT_EQ(closestInterval(menu, 1800, 3600, 3600), 3600) << "items under the minimum are never chosen";
    EXPECT_TRUE(namesPublishedSet("https://e.org/a.qmpubset"));
    EXPECT_TRUE(namesPublishedSet("https://e.org/a.qmpubset?x=1"));
    EXPECT_FALSE(namesPublishedSet("https://e.org/a.qmimport"));
}

} // namespace
