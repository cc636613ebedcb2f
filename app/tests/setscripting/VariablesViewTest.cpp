#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionVariablesView.h"
#include "foundation/LWDefaults.h"

namespace {

class VariablesViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LWDefaults::Options options;
        options.directory = folder.path();
        options.bundleReader = []() -> std::optional<QVariantMap> { return QVariantMap(); };
        store = std::make_unique<LWDefaults>(options);
        store->loadInitialValues();
        ExpansionContext::resetForTesting();
        ExpansionContext::setStore(store.get());
        QMVariable::resetForTesting();
        ExpansionContext::setContextObjectForKey("Ann", "name");
        ExpansionContext::setContextObjectForKey("3", "count");
    }
    void TearDown() override {
        QMVariable::resetForTesting();
        ExpansionContext::resetForTesting();
        ExpansionContext::setStore(nullptr);
    }
    QStringList listed() {
        QStringList result;
        for (const QMVariablePtr& variable : QMVariable::variableList()) {
            result.append(variable->description());
        }
        return result;
    }
    QString stored(const QString& key) {
        ExpansionContext::flushPendingSave();
        return store->objectForKey(ExpansionContext::settingsKey).toMap().value(key).toString();
    }

    QTemporaryDir folder;
    std::unique_ptr<LWDefaults> store;
};

TEST_F(VariablesViewTest, ListIsCachedUntilTheContextChanges) {
    QList<QMVariablePtr>* first = &QMVariable::variableList();
    const QMVariablePtr name = QMVariable::variableNamed("name");
    ASSERT_TRUE(name);
    EXPECT_EQ(QMVariable::variableList().at(0), first->at(0)) << "unchanged context: the same objects";
    EXPECT_EQ(QMVariable::variableNamed("name"), name);
    EXPECT_EQ(listed(), (QStringList{"count = \"3\"", "name = \"Ann\""}));
    EXPECT_EQ(name->uniqueID(), "name");

    // An expansion changes the context: the next look rebuilds.
    ExpansionContext::setContextObjectForKey("Bob", "name");
    EXPECT_NE(QMVariable::variableNamed("name"), name);
    EXPECT_EQ(QMVariable::variableNamed("name")->value(), "Bob");
    EXPECT_FALSE(QMVariable::variableNamed("missing"));
}

TEST_F(VariablesViewTest, ValuesWriteThroughAndAreSaved) {
    const QMVariablePtr count = QMVariable::variableNamed("count");
    count->setValue(QVariant(42));
    EXPECT_EQ(count->value(), "42");
    EXPECT_EQ(ExpansionContext::contextObjectForKey("count"), "42");
    EXPECT_EQ(stored("count"), "42");

    // Renaming changes the object only.
    count->setName("other");
    EXPECT_TRUE(ExpansionContext::containsKey("count"));
    EXPECT_FALSE(ExpansionContext::containsKey("other"));
}

TEST_F(VariablesViewTest, CreationAndDeletion) {
    // An existing or missing name creates nothing.
    EXPECT_FALSE(QMVariable::createWithScriptingProperties({{"name", "name"}, {"value", "Zed"}}));
    EXPECT_EQ(ExpansionContext::contextObjectForKey("name"), "Ann");
    EXPECT_FALSE(QMVariable::createWithScriptingProperties({{"value", "x"}}));

    // Without a value: the empty text, stored.
    const QMVariablePtr made = QMVariable::createWithScriptingProperties({{"name", "greeting"}});
    ASSERT_TRUE(made);
    EXPECT_TRUE(ExpansionContext::containsKey("greeting"));
    EXPECT_EQ(ExpansionContext::contextObjectForKey("greeting"), "");
    EXPECT_EQ(QMVariable::variableList().size(), 3);
    EXPECT_EQ(QMVariable::variableNamed("greeting"), made);
    EXPECT_TRUE(store->objectForKey(ExpansionContext::settingsKey).isValid() || ExpansionContext::hasPendingSave());

    // Deleting at the count changes nothing; a valid index removes it.
    QMVariable::deleteVariableAtIndex(QMVariable::variableList().size());
    EXPECT_EQ(QMVariable::variableList().size(), 3);
    QMVariable::deleteVariableAtIndex(0);  // "count"
    EXPECT_FALSE(ExpansionContext::containsKey("count"));
    EXPECT_EQ(QMVariable::variableList().size(), 2);
    EXPECT_EQ(stored("count"), "");
    EXPECT_EQ(stored("greeting"), "");
    EXPECT_TRUE(store->objectForKey(ExpansionContext::settingsKey).toMap().contains("greeting"));
}

}  // namespace
