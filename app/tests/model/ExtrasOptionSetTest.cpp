#include <gtest/gtest.h>

#include "model/ExtrasOptionSet.h"
#include "model/FakeRuleModel.h"

namespace {

// The hidden options read a set of the rule model live, through its rules.
TEST(ExtrasOptionSetTest, OptionsReadTheSetsRulesAndState) {
    auto extras = std::make_shared<app_test::FakeSet>("Extras");
    extras->addRule(QMOptions::logSets, "1");
    QMOptions::setExtraSetLookup([extras] { return extrasOptionSet(extras); });
    EXPECT_TRUE(QMOptions::hasOption(QMOptions::logSets));
    EXPECT_FALSE(QMOptions::hasOption(QMOptions::debugMenu));
    extras->addRule(QMOptions::debugMenu, "1 please");
    EXPECT_TRUE(QMOptions::hasOption(QMOptions::debugMenu));
    extras->enabled = false;
    EXPECT_FALSE(QMOptions::hasOption(QMOptions::logSets));

    QMOptions::setExtraSetLookup([] { return extrasOptionSet(nullptr); });
    EXPECT_FALSE(QMOptions::optionForKey(QMOptions::logSets));
    QMOptions::setExtraSetLookup({});
}

}  // namespace
