#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "foundation/LWDefaults.h"
#include "model/RuleModelTestSupport.h"
#include "model/setfiles/SetFiles.h"
#include "model/setfiles/SetPublishing.h"
#include "model/subscriptions/SubscriptionSchedule.h"

namespace {

namespace PS = PublicationSettings;

class SetPublishingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetPublisher::Services hooks;
        hooks.setForUuid = [this](const QString& uuid) {
            for (const AbbreviationSetPtr& set : sets) {
                if (set->uuid() == uuid) {
                    return set;
                }
            }
            return AbbreviationSetPtr();
        };
        hooks.runScript = [this](const QString& script, const QString& file) {
            scripts.append(script + " " + file);
            return std::optional<QString>("ok");
        };
        publisher = std::make_unique<SetPublisher>(hooks);
        publisher->publishPendingSets(true);  // starts from an empty list
    }
    // The settings are written now, while the run's folder still exists.
    void TearDown() override { LWDefaults::userDefaults().synchronize(); }

    AbbreviationSetPtr publishedSet(const QString& name, const QString& target) {
        AbbreviationSetPtr set = app_test::makeSet(name);
        set->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
        app_test::addRule(*set, "hi", "Hello");
        SubscriptionState::setPublicationDate(*set, QDateTime::currentDateTimeUtc().addSecs(-5));
        PS::setPublishingPath(*set, target);
        sets.append(set);
        return set;
    }

    app_test::RecordingRuleServices services;
    QTemporaryDir folder;
    QList<AbbreviationSetPtr> sets;
    QStringList scripts;
    std::unique_ptr<SetPublisher> publisher;
};

TEST_F(SetPublishingTest, PublishesIntoAFolderOrAFileOnce) {
    AbbreviationSetPtr team = publishedSet("Team Set", folder.path());
    AbbreviationSetPtr file = publishedSet("Other", QDir(folder.path()).filePath("named.qmpubset"));
    AbbreviationSetPtr missing = publishedSet("Missing", QDir(folder.path()).filePath("nowhere"));
    AbbreviationSetPtr cleared = publishedSet("Cleared", folder.path());
    publisher->addToPublishedSetsPending(*team);
    publisher->addToPublishedSetsPending(*team);
    publisher->addToPublishedSetsPending(*file);
    publisher->addToPublishedSetsPending(*missing);
    publisher->addToPublishedSetsPending(*cleared);
    PS::setPublishingPath(*cleared, QString());
    EXPECT_EQ(publisher->pendingSetUuids().size(), 4) << "kept in the settings, each set once";

    publisher->publishPendingSets(true);
    EXPECT_TRUE(publisher->pendingSetUuids().isEmpty());
    const QString teamFile = QDir(folder.path()).filePath(team->suggestedFileName(team->visibleName()) + ".qmpubset");
    EXPECT_TRUE(QFile::exists(teamFile));
    EXPECT_TRUE(QFile::exists(QDir(folder.path()).filePath("named.qmpubset")));
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath("nowhere")));
    EXPECT_EQ(publisher->lastMessages().filter("successfully published").size(), 2);
    EXPECT_EQ(publisher->lastMessages().filter("does not exist").size(), 1);
    EXPECT_EQ(publisher->lastMessages().size(), 3) << "a set no longer published is skipped silently";

    const SetFiles::ReadResult read = SetFiles::readCompactFile(teamFile);
    ASSERT_TRUE(read.set) << read.error.toStdString();
    EXPECT_EQ(read.set->visibleName(), "Team Set");
    EXPECT_FALSE(read.edition.value("publicationDate").toString().isEmpty());
    EXPECT_TRUE(scripts.isEmpty());
}

TEST_F(SetPublishingTest, OnlyAConfirmedScriptRunsWithTheFileAsItsArgument) {
    AbbreviationSetPtr set = publishedSet("Scripted", folder.path());
    PS::setUsePublicationScript(*set, true);
    PS::choosePublicationScript(*set, "/usr/bin/true", false);
    publisher->addToPublishedSetsPending(*set);
    publisher->publishPendingSets(true);
    EXPECT_TRUE(scripts.isEmpty()) << "an unconfirmed script is never run";

    PS::choosePublicationScript(*set, "/usr/bin/true", true);
    publisher->addToPublishedSetsPending(*set);
    publisher->publishPendingSets(true);
    ASSERT_EQ(scripts.size(), 1);
    EXPECT_TRUE(scripts.front().startsWith("/usr/bin/true " + folder.path()));

    // The set's own options (which travel) name nothing this host acts on.
    AbbreviationSetPtr foreign = app_test::makeSet("Foreign");
    foreign->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
    foreign->setOptionForKeyWithSaving(folder.path(), AbbreviationSet::publishKey, false);
    foreign->setOptionForKeyWithSaving("/bin/sh", AbbreviationSet::publicationScriptKey, false);
    EXPECT_FALSE(PS::isPublished(*foreign));
    EXPECT_TRUE(PS::publishingScriptPath(*foreign).isEmpty());
}

}  // namespace
