#include <gtest/gtest.h>

#include "foundation/QMOptions.h"

namespace {

class FakeOptionSet : public QMOptionSet {
  public:
    bool setIsEnabled() const override { return enabled; }
    QList<Rule> list() const override { return rules; }
    bool enabled = true;
    QList<Rule> rules;
};

class QMOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_ = std::make_shared<FakeOptionSet>();
        QMOptions::setExtraSetLookup([this] {
            ++lookups_;
            return present_ ? set_ : nullptr;
        });
    }
    void TearDown() override { QMOptions::setExtraSetLookup({}); }

    std::shared_ptr<FakeOptionSet> set_;
    bool present_ = true;
    int lookups_ = 0;
};

TEST_F(QMOptionsTest, AnOptionIsOnWhenItsValueBeginsWithOne) {
    const struct {
        const char* expansion;
        bool on;
    } cases[] = {{"1", true}, {"10 and more", true}, {"0", false}, {" 1", false}, {"", false}};
    for (const auto& c : cases) {
        set_->rules = {{QMOptions::debugMenu, c.expansion}};
        EXPECT_EQ(QMOptions::hasOption(QMOptions::debugMenu), c.on) << c.expansion;
    }
    set_->rules = {{"debug menu", "1"}};  // keys begin with a blank
    EXPECT_FALSE(QMOptions::hasOption(QMOptions::debugMenu));
}

TEST_F(QMOptionsTest, TheFirstRuleDecidesAndADisabledSetHasNoOptions) {
    set_->rules = {{QMOptions::logSets, "0"}, {QMOptions::logSets, "1"}};
    EXPECT_FALSE(QMOptions::hasOption(QMOptions::logSets));
    EXPECT_EQ(QMOptions::optionForKey(QMOptions::logSets).value_or("(none)"), "0");
    set_->rules = {{QMOptions::logSets, "1"}};
    EXPECT_TRUE(QMOptions::hasOption(QMOptions::logSets));
    set_->enabled = false;  // read live
    EXPECT_FALSE(QMOptions::hasOption(QMOptions::logSets));
    EXPECT_FALSE(QMOptions::optionForKey(QMOptions::logSets));
    EXPECT_EQ(lookups_, 1);  // the set is looked up once
}

TEST_F(QMOptionsTest, WithoutTheSetAtTheFirstQuestionOptionsStayOff) {
    present_ = false;
    set_->rules = {{QMOptions::allLanguages, "1"}};
    EXPECT_FALSE(QMOptions::hasOption(QMOptions::allLanguages));
    present_ = true;  // created later: needs a restart
    EXPECT_FALSE(QMOptions::hasOption(QMOptions::allLanguages));
    QMOptions::forgetExtraSet();
    EXPECT_TRUE(QMOptions::hasOption(QMOptions::allLanguages));
}

// Questions asked before the set storage installs its lookup find every
// option off and remember nothing.
TEST(QMOptionsSeamTest, BeforeTheLookupIsInstalledOptionsAreOff) {
    QMOptions::setExtraSetLookup({});
    EXPECT_FALSE(QMOptions::hasOption(QMOptions::debugMenu));
    EXPECT_FALSE(QMOptions::optionForKey(QMOptions::debugMenu));
    auto set = std::make_shared<FakeOptionSet>();
    set->rules = {{QMOptions::debugMenu, "1"}};
    QMOptions::setExtraSetLookup([set] { return set; });
    EXPECT_TRUE(QMOptions::hasOption(QMOptions::debugMenu));
    QMOptions::setExtraSetLookup({});
}

}  // namespace
