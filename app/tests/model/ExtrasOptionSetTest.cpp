#include <gtest/gtest.h>

#include "model/ExtrasOptionSet.h"
#include "model/RuleModelTestSupport.h"

namespace {

// The hidden options read a set of the rule model live, through its rules.
TEST(ExtrasOptionSetTest, OptionsReadTheSetsRulesAndState) {
    app_test::RecordingRuleServices services;
    AbbreviationSetPtr extras = app_test::makeSet("Extras");
    app_test::addRule(*extras, QMOptions::logSets, "1");
    QMOptions::setExtraSetLookup([extras] { return extrasOptionSet(extras); });
    EXPECT_TRUE(QMOptions::hasOption(QMOptions::logSets));
    EXPECT_FALSE(QMOptions::hasOption(QMOptions::debugMenu));
    app_test::addRule(*extras, QMOptions::debugMenu, "1 please");
    EXPECT_TRUE(QMOptions::hasOption(QMOptions::debugMenu));
    extras->setSetIsEnabled(false);
    EXPECT_FALSE(QMOptions::hasOption(QMOptions::logSets));

    QMOptions::setExtraSetLookup([] { return extrasOptionSet(nullptr); });
    EXPECT_FALSE(QMOptions::optionForKey(QMOptions::logSets));
    QMOptions::setExtraSetLookup({});
}

}  // namespace
