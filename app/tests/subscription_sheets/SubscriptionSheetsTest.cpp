#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "exchange/subscriptions/SubscriptionScheduler.h"
#include "model/RuleModelTestSupport.h"
#include "model/setfiles/SetPublishing.h"
#include "model/subscriptions/SubscriptionSchedule.h"
#include "model/subscriptions/SubscriptionTrust.h"
#include "platform/sim/FakeClock.h"
#include "subscriptions/LoopbackServer.h"
#include "windows/editor/subscriptions/PublicationSheets.h"
#include "windows/editor/subscriptions/SubscriptionCommands.h"
#include "windows/editor/subscriptions/SubscriptionSheets.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextEdit>

namespace {

using subscriptions_test::LoopbackServer;

bool waitUntil(const std::function<bool()> &done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool itemEnabled(QComboBox &popUp, qint64 seconds) {
    auto *model = qobject_cast<QStandardItemModel *>(popUp.model());
    return model->item(popUp.findData(seconds))->isEnabled();
}

AbbreviationSetPtr subscribedSet(qint64 recommended) {
    AbbreviationSetPtr set = app_test::makeSet("Team");
    SubscriptionState::setSubscriptionSource(*set, QStringLiteral("https://example.org/team.qmpubset"));
    SubscriptionState::setSubscriptionSuggestedCheckIntervalSeconds(*set, recommended);
    return set;
}

TEST(PublicationSheetTest, PathsAreCheckedAndAnEmptyPathStopsPublishing) {
    app_test::RecordingRuleServices services;
    AbbreviationSetPtr set = app_test::makeSet("Mine");
    set->setUuid("56565656-5656-4565-8565-565656565656");
    PublicationSettings::setPublishingPath(*set, QStringLiteral("~/pub/mine.qmpubset"));
    set->setOptionForKeyWithSaving(3600, AbbreviationSet::publishingIntervalKey, false);

    editor::PublicationSheet sheet(set);
    EXPECT_EQ(sheet.pathField()->text(), "~/pub/mine.qmpubset");
    EXPECT_EQ(sheet.intervalPopUp()->currentData().toLongLong(), 3600);
    EXPECT_FALSE(sheet.urlField()->isEnabled());

    sheet.pathField()->setText("~/pub/mine.txt");
    EXPECT_FALSE(sheet.confirm()) << "a typed path without the extension is refused";
    EXPECT_EQ(sheet.dateField()->text(), "File extension must be \".qmpubset\".");
    EXPECT_EQ(PublicationSettings::publishingPath(*set), "~/pub/mine.qmpubset") << "nothing changed";

    sheet.setUseDownloadURLChecked(true);
    sheet.urlField()->setText("https://example.org/mine.qmpubset");
    sheet.intervalPopUp()->setCurrentIndex(sheet.intervalPopUp()->findData(qint64(86400)));
    sheet.pathField()->clear();
    EXPECT_TRUE(sheet.confirm());
    EXPECT_FALSE(PublicationSettings::isPublished(*set)) << "an empty path means not published";
    EXPECT_EQ(set->optionForKey(AbbreviationSet::redirectSubscriptionKey).toString(),
              "https://example.org/mine.qmpubset");
    EXPECT_EQ(set->optionForKey(AbbreviationSet::publishingIntervalKey).toLongLong(), 86400);

    editor::PublicationSheet again(set);
    again.stopPublication();
    EXPECT_TRUE(set->optionForKey(AbbreviationSet::redirectSubscriptionKey).toString().isEmpty());
    EXPECT_FALSE(PublicationSettings::usePublicationScript(*set));
}

TEST(SubscriptionInfoSheetTest, IntervalsUnderTheRecommendationAreDisabledAndOverridesStored) {
    app_test::RecordingRuleServices services;
    AbbreviationSetPtr set = subscribedSet(3600);
    {
        editor::SubscriptionInfoSheet sheet(set);
        EXPECT_EQ(sheet.sourceField()->text(), "https://example.org/team.qmpubset");
        EXPECT_FALSE(itemEnabled(*sheet.intervalPopUp(), 1800));
        EXPECT_TRUE(itemEnabled(*sheet.intervalPopUp(), 3600));
        sheet.chooseInterval(86400);
        sheet.confirm();
        EXPECT_EQ(set->optionForKey(AbbreviationSet::subscriptionOverriddenCheckIntervalKey).toString(), "86400");
    }
    {
        editor::SubscriptionInfoSheet sheet(set);
        sheet.chooseInterval(3600);
        sheet.confirm();
        EXPECT_FALSE(set->optionForKey(AbbreviationSet::subscriptionOverriddenCheckIntervalKey).isValid())
            << "the recommended interval itself removes the override";
    }
    {
        editor::SubscriptionInfoSheet sheet(set);
        sheet.togglePause();
        EXPECT_EQ(sheet.pauseButton()->text(), "Resume Subscription");
        EXPECT_TRUE(sheet.infoText()->text().contains("Subscription is currently paused."));
        EXPECT_FALSE(sheet.intervalPopUp()->isEnabled());
        sheet.reject();
        EXPECT_TRUE(set->subscriptionIsPaused()) << "a pause made in the sheet stays after Cancel";
    }
    SubscriptionState::setLastSubscriptionCheckDate(*set, QDateTime::currentDateTimeUtc());
    SubscriptionState::setSubscriptionCheckFailure(*set, "download error 404");
    editor::SubscriptionInfoSheet failed(set);
    EXPECT_TRUE(failed.infoText()->text().contains("failed with error: download error 404."));
}

TEST(SubscriptionInfoSheetTest, StoppingTakesTwoPressesAndWaitingRulesCanBeAllowed) {
    app_test::RecordingRuleServices services;
    AbbreviationSetPtr set = subscribedSet(86400);
    app_test::addRule(*set, "hi", "Hello");
    AbbreviationPtr script = app_test::addRule(*set, "run", "{shell echo hi}");
    script->setStrikeThrough(true);
    AbbreviationPtr plainOff = app_test::addRule(*set, "off", "plain");
    plainOff->setStrikeThrough(true);

    editor::SubscriptionInfoSheet sheet(set);
    ASSERT_EQ(sheet.waitingRules()->count(), 1) << "only rules held for their code wait for approval";
    EXPECT_EQ(sheet.waitingRules()->item(0)->text(), "run");
    sheet.waitingRules()->item(0)->setSelected(true);
    sheet.allowSelectedRules();
    EXPECT_FALSE(script->isStrikeThrough());
    EXPECT_EQ(sheet.waitingRules()->count(), 0);

    int deleted = 0;
    sheet.deleteSubscription = [&](AbbreviationSet &) { return ++deleted > 0; };
    EXPECT_TRUE(sheet.stopButton()->text().endsWith(QChar(0x2026)));
    sheet.stopSubscription();
    EXPECT_FALSE(sheet.stopButton()->text().endsWith(QChar(0x2026)));
    EXPECT_FALSE(sheet.stopWarning()->isHidden());
    EXPECT_TRUE(set->isSubscribed()) << "the first press changes nothing";
    EXPECT_EQ(deleted, 0);
}

TEST(SubscribeSheetTest, AddressesAreCheckedAndTheFileIsFetchedOnce) {
    app_test::RecordingRuleServices services;
    LoopbackServer server;
    const QByteArray published = "EDITION0004abcdREST";
    server.routes["/team.qmpubset"] = [&](const auto &) { return LoopbackServer::Answer{200, {}, published}; };
    server.routes["/bad.qmpubset"] = [](const auto &) { return LoopbackServer::Answer{200, {}, "EDITION0000"}; };

    editor::SubscribeSheet sheet;
    QByteArray imported;
    sheet.importPublished = [&](const QByteArray &data, const QString &, QString *) {
        imported = data;
        AbbreviationSetPtr set = app_test::makeSet("Team");
        set->setUuid("34343434-3434-4343-8343-343434343434");
        return set;
    };
    sheet.setURL("https://example.org/team.qmimport");
    sheet.confirm();
    EXPECT_EQ(sheet.errorField()->text(), "The URL must specify a \"qmpubset\" resource.");
    EXPECT_FALSE(sheet.isDownloading());

    sheet.setURL(server.url("/team.qmpubset").toString());
    sheet.confirm();
    EXPECT_TRUE(sheet.errorField()->text().contains("not encrypted")) << "plain http needs the user's word";
    EXPECT_TRUE(server.requests.isEmpty());

    sheet.allowUnencrypted()->setChecked(true);
    sheet.setURL(server.url("/bad.qmpubset").toString());
    sheet.confirm();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isDownloading(); }));
    EXPECT_EQ(sheet.errorField()->text(), "This resource does not have the expected format.");

    sheet.setURL(server.url("/missing.qmpubset").toString());
    sheet.confirm();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isDownloading(); }));
    EXPECT_EQ(sheet.errorField()->text(), "Download failed.");

    server.requests.clear();
    AbbreviationSetPtr subscribed;
    QObject::connect(&sheet, &editor::SubscribeSheet::subscribed, [&](AbbreviationSetPtr set) { subscribed = set; });
    sheet.setURL(server.url("/team.qmpubset").toString());
    sheet.confirm();
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(subscribed); }));
    EXPECT_EQ(server.requests.size(), 1) << "fetched once, the same bytes imported";
    EXPECT_EQ(imported, published);
    EXPECT_TRUE(SubscriptionTrust::allowsPlainHttp(*subscribed));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);

    // A set published into a shared folder is read where it lies.
    QTemporaryDir folder;
    QFile file(folder.filePath("team.qmpubset"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(published);
    file.close();
    imported.clear();
    sheet.setURL(QUrl::fromLocalFile(file.fileName()).toString());
    sheet.confirm();
    EXPECT_EQ(imported, published);
}

// "quillmate:" stands for http, "quillmates:" for https. The sheet offers a
// plain link over https and says so; ticking "Allow unencrypted download"
// turns the address into the http it named, clearing it turns it back.
TEST(SubscribeSheetTest, APlainLinkIsOfferedOverHttpsUntilUnencryptedDownloadIsAllowed) {
    editor::SubscribeSheet sheet;
    sheet.setURL("quillmate://example.org/team.qmpubset");
    EXPECT_EQ(sheet.urlField()->text(), "https://example.org/team.qmpubset");
    EXPECT_FALSE(sheet.noteField()->isHidden());
    EXPECT_TRUE(sheet.noteField()->text().contains("unencrypted download (http)"));
    sheet.allowUnencrypted()->setChecked(true);
    EXPECT_EQ(sheet.urlField()->text(), "http://example.org/team.qmpubset");
    sheet.allowUnencrypted()->setChecked(false);
    EXPECT_EQ(sheet.urlField()->text(), "https://example.org/team.qmpubset");

    // Allowed before the link arrives, the link's own http is shown.
    sheet.allowUnencrypted()->setChecked(true);
    sheet.setURL("quil://example.org/team.qmpubset");
    EXPECT_EQ(sheet.urlField()->text(), "http://example.org/team.qmpubset");
    sheet.allowUnencrypted()->setChecked(false);

    sheet.setURL("quillmates://example.org/team.qmpubset");
    EXPECT_EQ(sheet.urlField()->text(), "https://example.org/team.qmpubset");
    EXPECT_TRUE(sheet.noteField()->isHidden());
}

TEST(SubscribeSheetTest, AReasonTakesItsReservedLineAndNothingMoves) {
    editor::SubscribeSheet sheet;
    sheet.show();
    QCoreApplication::processEvents();
    QPushButton *subscribe = nullptr;
    for (QPushButton *button : sheet.findChildren<QPushButton *>()) {
        if (button->text() == "Subscribe")
            subscribe = button;
    }
    ASSERT_NE(subscribe, nullptr);
    const QSize size = sheet.size();
    const QPoint place = subscribe->mapTo(&sheet, QPoint(0, 0));
    // Each reason the sheet finds itself, the longest among them.
    for (const char *address : {"https://example.org/team.qmimport", "http://example.org/team.qmpubset",
                                "ftp://example.org/team.qmpubset"}) {
        SCOPED_TRACE(address);
        sheet.setURL(address);
        sheet.confirm();
        QCoreApplication::processEvents();
        sheet.layout()->activate();
        ASSERT_FALSE(sheet.errorField()->text().isEmpty());
        EXPECT_EQ(sheet.size(), size);
        EXPECT_EQ(subscribe->mapTo(&sheet, QPoint(0, 0)), place);
        EXPECT_GE(sheet.errorField()->height(),
                  sheet.errorField()->heightForWidth(sheet.errorField()->width()))
            << "the reason is shown whole";
    }
}

TEST(SubscribeSheetTest, EditionHeaders) {
    struct Case {
        QByteArray data;
        bool valid;
    };
    const Case cases[] = {
        {"EDITION0001x", true},  {"EDITION0000x", false}, {"EDITION0009short", false},
        {"EDITIONabcdx", false}, {"EDITION00", false},    {"bplist00EDITION0001x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(editor::hasEditionHeader(c.data), c.valid) << c.data.constData();
}

TEST(CheckAllSheetTest, NoSubscribedSetsShowsOnlyOK) {
    platform::sim::FakeClock clock;
    struct NoTimer final : exchange::subscriptions::SchedulerTimer {
        void start(double, std::function<void()>) override {}
        void stop() override {}
    };
    exchange::subscriptions::SubscriptionScheduler scheduler({}, clock, std::make_unique<NoTimer>());
    editor::CheckAllSheet sheet(scheduler);
    scheduler.setLog(&sheet);
    scheduler.updateAllSubscriptions();
    EXPECT_EQ(sheet.logView()->toPlainText(), "There are no subscribed sets.");
    EXPECT_EQ(sheet.button()->text(), "OK");
    sheet.button()->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(scheduler.checkAllInProgress());
}

TEST(SubscriptionCommandsTest, CommandsFollowTheSelectedSet) {
    app_test::RecordingRuleServices services;
    AbbreviationSetPtr selected = app_test::makeSet("Mine");
    editor::SubscriptionCommands::Services given;
    given.selectedSet = [&] { return selected; };
    exchange::subscriptions::SubscriptionService *none = nullptr;
    editor::SubscriptionCommands commands(given, none);
    EXPECT_FALSE(commands.subscriptionInfo()->isEnabled());
    EXPECT_TRUE(commands.publishing()->isEnabled()) << "an own set can be published";
    selected = subscribedSet(86400);
    commands.updateEnabling();
    EXPECT_TRUE(commands.subscriptionInfo()->isEnabled());
    EXPECT_FALSE(commands.publishing()->isEnabled()) << "a subscribed set is not published again";
    EXPECT_FALSE(commands.checkSelected()->isEnabled()) << "nothing checks without the subscription service";
}

} // namespace
