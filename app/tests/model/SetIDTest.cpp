#include <gtest/gtest.h>

#include <QSet>

#include "model/RuleModelServices.h"

namespace {

// Sets built away from the set list (an import's reader) take their IDs from
// the list-less services: many within one hundredth of a second, each its own.
TEST(SetIDTest, IDsMadeAwayFromTheListInOneInstantAreDistinctAndRising) {
    const RuleModelServices services = RuleModelServices::defaults();
    QSet<QString> seen;
    qint64 previous = 0;
    for (int i = 0; i < 200; ++i) {
        const QString id = services.makeUniqueSetID();
        EXPECT_FALSE(seen.contains(id)) << id.toStdString();
        seen.insert(id);
        const QString hundredths = id.section(QLatin1Char('-'), -1);
        bool number = false;
        const qint64 value = hundredths.toLongLong(&number);
        ASSERT_TRUE(number) << id.toStdString();
        EXPECT_GT(value, previous);
        previous = value;
    }
}

}  // namespace
