// The built-in "DOuble CAps" set is installed with the same identities on
// every home. A home that joins a synced folder later installs its copy
// after the person edited a rule of it elsewhere: the store merges by the
// newer time stamp, so the installed copy must be older than any edit and
// never win over the person's change.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QThread>

#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/setlist/DoubleCapsSet.h"
#include "model/storage/QMCore.h"

namespace {

class DoubleCapsInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(base.isValid());
        QMCore::Hooks hooks;
        hooks.localCoreDirectory = base.path();
        QMCore::setHooks(hooks);
        ASSERT_TRUE(QMCore::setupCoreDirectories());
    }
    void TearDown() override {
        QMCore::setHooks({});
        QMCore::forgetSetUpForTesting();
    }

    AbbreviationSetPtr storedSet() {
        for (const AbbreviationSetPtr& set : QMCore::loadSets()) {
            if (set->uuid() == DoubleCapsSet::setUuid) {
                return set;
            }
        }
        return nullptr;
    }
    static AbbreviationPtr ruleTyped(const QList<AbbreviationPtr>& rules, const QString& typed) {
        for (const AbbreviationPtr& rule : rules) {
            if (rule->abbreviation() == typed) {
                return rule;
            }
        }
        return nullptr;
    }

    QTemporaryDir base;
};

TEST_F(DoubleCapsInstall, TheInstalledCopyIsOlderThanAnyEdit) {
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const AbbreviationSetPtr made = DoubleCapsSet::make();
    EXPECT_LT(made->timestamp(), before);
    for (const AbbreviationPtr& rule : made->list()) {
        EXPECT_LT(rule->timestamp(), before) << rule->abbreviation().toStdString();
        EXPECT_TRUE(rule->isMustSaveSet());
    }
}

TEST_F(DoubleCapsInstall, AnotherHomesInstallDoesNotRevertTheEdit) {
    ASSERT_TRUE(DoubleCapsSet::installInCore());
    AbbreviationSetPtr set = storedSet();
    ASSERT_NE(set, nullptr);
    AbbreviationPtr friday = ruleTyped(set->list(), QStringLiteral("FRiday"));
    ASSERT_NE(friday, nullptr);
    friday->setExpansionWithSavingBlob(QStringLiteral("Friday!"), true);
    friday->setMustSave(true);
    ASSERT_TRUE(QMCore::saveChangedSet(*set).stored);

    // A fresh home joining the folder installs its own copy afterwards.
    QThread::msleep(5);
    ASSERT_TRUE(DoubleCapsSet::installInCore());

    AbbreviationSetPtr after = storedSet();
    ASSERT_NE(after, nullptr);
    const AbbreviationPtr stored = ruleTyped(after->list(), QStringLiteral("FRiday"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->expansionString(), QStringLiteral("Friday!"));
}

}  // namespace
