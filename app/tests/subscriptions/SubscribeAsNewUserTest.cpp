// Tried as a new user would: a set published as a ".qmpubset" into a shared
// folder is subscribed to through the sheet; the publisher changes it and
// publishes again; checking the subscription takes the new edition in at the
// same row with the same identity.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "common/HostilePlists.h"
#include "exchange/SetListImport.h"
#include "exchange/subscriptions/SubscriptionService.h"
#include "model/setfiles/KeyedArchive.h"
#include "model/setfiles/SetFiles.h"
#include "model/subscriptions/PublisherIdentity.h"
#include "model/subscriptions/SetListSubscriptionServices.h"
#include "model/subscriptions/SubscriptionSchedule.h"
#include "model/sync/SetListSyncServices.h"
#include "setlist/SetListTestSupport.h"
#include "windows/editor/subscriptions/SubscriptionSheets.h"

namespace {

// The sheet imports a publication through the set list's import, with the
// import's reason when it refuses, as the editor's sheet does.
void importThrough(editor::SubscribeSheet& sheet, exchange::SetListImport& importer) {
    sheet.importPublished = [&importer](const QByteArray& data, const QString& url, QString* reason) {
        AbbreviationSetPtr set = importer.importCompactData(data, url, url, {}, 9999);
        if (!set) {
            *reason = importer.lastError();
        }
        return set;
    };
}

using namespace setlist_test;

TEST(SubscribeAsNewUserTest, AFileSubscriptionFollowsItsPublisher) {
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    // A folder name with a blank: the source is kept percent-encoded.
    ASSERT_TRUE(QDir(shared.path()).mkdir("Team Sets"));
    const QString path = QDir(shared.path()).filePath("Team Sets/team.qmpubset");
    SetListFixture f;
    AbbreviationSetPtr publisher = std::make_shared<AbbreviationSet>();
    publisher->setVisibleName("Team");
    publisher->setUniqueID("team-publisher");
    publisher->addAbbreviation(Abbreviation::abbreviationWithExpansion("hi", "Hello"));
    ASSERT_TRUE(SetFiles::exportCompact(*publisher, path, QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC)));

    f.store->addStoredSet(QStringLiteral("Mine"), {{"bb", "b"}}, 0.5);
    f.storage = std::make_unique<SetStorage>(observedSetListStore(f.store), f.clock);
    f.lastLoad = f.storage->loadSets(false);
    PublisherIdentity::Services identity;
    identity.loadSetRules = [](AbbreviationSet&) { return QList<AbbreviationPtr>(); };
    identity.storedOwnerSets = [] { return QHash<QString, QString>(); };
    PublisherIdentity::install(identity);
    exchange::SetListImport importer(*f.storage, {});

    editor::SubscribeSheet sheet;
    importThrough(sheet, importer);
    AbbreviationSetPtr subscribed;
    QObject::connect(&sheet, &editor::SubscribeSheet::subscribed, [&](AbbreviationSetPtr set) { subscribed = set; });
    sheet.setURL(QUrl::fromLocalFile(path).toString());
    sheet.confirm();
    ASSERT_TRUE(subscribed) << sheet.errorField()->text().toStdString();
    ASSERT_TRUE(subscribed->isSubscribed());
    const QString uuid = subscribed->uuid();
    const qsizetype row = f.storage->setsWithoutHeaders().indexOf(subscribed.get());
    ASSERT_GE(row, 0);
    EXPECT_EQ(abbreviationsOf(*subscribed), QStringList{"hi"});

    // The publisher changes the set and publishes again.
    publisher->addAbbreviation(Abbreviation::abbreviationWithExpansion("yo", "Yo there"));
    ASSERT_TRUE(SetFiles::exportCompact(*publisher, path, QDateTime(QDate(2026, 5, 2), QTime(8, 0), Qt::UTC)));
    SubscriptionSchedule::Services services;
    services.importFileSubscription = [](const QString& file, const QString&, AbbreviationSet& set) {
        return exchange::subscriptions::importFileSubscription(file, set);
    };
    SubscriptionSchedule::shared().setServices(SetListSubscriptions::scheduleServices(services));
    SubscriptionSchedule::shared().checkSubscription(*subscribed);
    SubscriptionSchedule::shared().setServices({});
    PublisherIdentity::install({});

    EXPECT_TRUE(SubscriptionState::subscriptionCheckFailure(*subscribed).isEmpty())
        << SubscriptionState::subscriptionCheckFailure(*subscribed).toStdString();
    EXPECT_EQ(f.storage->setsWithoutHeaders().indexOf(subscribed.get()), row);
    EXPECT_EQ(subscribed->uuid(), uuid);
    EXPECT_EQ(abbreviationsOf(*subscribed), (QStringList{"hi", "yo"}));
}

// A publication with a right edition header whose set the import refuses (an
// archive of objects shared at every level, which once froze the program) is
// refused at once, and the sheet names the import's reason rather than the
// format message of a file that is no publication at all.
TEST(SubscribeAsNewUserTest, ARefusedPublicationShowsTheImportsReason) {
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    const QString path = QDir(shared.path()).filePath("shared.qmpubset");
    QByteArray archive = hostile_plist::archiveOfSharedArrays(22);
    ArchiveScrambler::prepareArchiveData(archive);
    const QByteArray header = "{publicationDate = \"2026-12-01 10:00:00 +0000\";}";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("EDITION" + QByteArray::number(header.size()).rightJustified(4, '0') + header + archive);
    file.close();

    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("Mine"), {{"bb", "b"}}, 0.5);
    f.storage = std::make_unique<SetStorage>(observedSetListStore(f.store), f.clock);
    f.lastLoad = f.storage->loadSets(false);
    exchange::SetListImport importer(*f.storage, {});
    editor::SubscribeSheet sheet;
    importThrough(sheet, importer);
    bool subscribed = false;
    QObject::connect(&sheet, &editor::SubscribeSheet::subscribed, [&] { subscribed = true; });
    sheet.setURL(QUrl::fromLocalFile(path).toString());
    sheet.confirm();
    EXPECT_FALSE(subscribed);
    const QString shown = sheet.errorField()->text();
    EXPECT_TRUE(shown.startsWith("The published set cannot be imported: ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(importer.lastError())) << shown.toStdString();
    EXPECT_FALSE(importer.lastError().isEmpty());
    EXPECT_EQ(f.storage->setsWithoutHeaders().size(), 1);
}

}  // namespace
