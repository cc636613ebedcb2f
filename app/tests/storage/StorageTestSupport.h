#pragma once
// The storage tests run against the real core in the run's private data
// folder: the core is set up there once for the whole program, and every
// test makes sets of its own, so tests do not see each other's records.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "model/AbbreviationSet.h"
#include "model/RuleModelServices.h"
#include "model/storage/QMCore.h"
#include "model/storage/StorageBridgeServices.h"
#include "model/storage/StorageSaveRetry.h"

namespace storage_test {

class StorageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(QMCore::setupCoreDirectories());
        StorageBridgeServices::installStorageBridge();
    }
    void SetUp() override { QMCore::setHooks({}); }
    void TearDown() override {
        QMCore::setHooks({});
        QMCore::setEnding(false);
        QMCore::retry().clear();
    }

    static AbbreviationSetPtr makeSet(const QString& name) {
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(name);
        set->setSetIsEnabled(true);
        return set;
    }
    static AbbreviationPtr addRule(AbbreviationSet& set, const QString& abbreviation,
                                   const QString& expansion, bool storeData = true) {
        AbbreviationPtr rule = Abbreviation::create();
        rule->setAbbreviation(abbreviation);
        rule->setExpansionWithSavingBlob(expansion, storeData);
        rule->setExpansionMimeType(QStringLiteral("text/plain"));
        set.addAbbreviation(rule);
        return rule;
    }
    static AbbreviationSetPtr loadedSet(const QString& uuid) {
        for (const AbbreviationSetPtr& set : QMCore::loadSets()) {
            if (set->uuid() == uuid) {
                return set;
            }
        }
        return nullptr;
    }
    static AbbreviationPtr ruleNamed(const AbbreviationSet& set, const QString& abbreviation) {
        for (const AbbreviationPtr& rule : set.list()) {
            if (rule->abbreviation() == abbreviation) {
                return rule;
            }
        }
        return nullptr;
    }
};

}  // namespace storage_test
