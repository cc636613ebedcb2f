// Reading the version file, the stored outcome, and what the checker derives
// from it: requirement, beta channel, skip marks and the alert's texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>

#include "platform/sim/FakeClock.h"
#include "tests/updates/UpdateTestSupport.h"
#include "updates/UpdateSettings.h"
#include "updates/VersionFile.h"

using namespace updates;

namespace {

QByteArray versionFile(const QByteArray& version, const QByteArray& extra = {}) {
    return "<?xml version=\"1.0\"?><XML_DIZ_INFO><Program_Info><Program_Version>" + version +
           "</Program_Version><Program_Release_Year>2025</Program_Release_Year>"
           "<Program_Release_Month>03</Program_Release_Month><Program_Release_Day>07</Program_Release_Day>" +
           extra + "</Program_Info></XML_DIZ_INFO>";
}

class VersionFilePresenter final : public AlertPresenter {
  public:
    bool showsOtherSheet() override { return otherSheet; }
    void present(const NewVersionAlert& alert, std::function<void(int)> done) override {
        alerts.push_back(alert);
        this->done = std::move(done);
    }
    bool otherSheet = false;
    std::vector<NewVersionAlert> alerts;
    std::function<void(int)> done;
};

struct CheckFixture {
    update_test::TempDefaults store;
    platform::sim::FakeClock clock;
    std::shared_ptr<update_test::TableServer> server = std::make_shared<update_test::TableServer>();
    std::shared_ptr<VersionFilePresenter> presenter = std::make_shared<VersionFilePresenter>();
    std::unique_ptr<QMVersionChecker> checker;
    int downloads = 0;
    int whatsNew = 0;

    explicit CheckFixture(const QString& running = QStringLiteral("9.0"),
                          const QString& system = QStringLiteral("12"), bool beta = false) {
        store.defaults->setBoolForKey(beta, keys::checkForBetaVersions);
        CheckerEnvironment env;
        env.defaults = store.defaults.get();
        env.clock = &clock;
        env.bootTime = [this] { return clock.now().time_since_epoch(); };
        env.idleTime = [] { return 1000.0; };
        env.fullScreen = [] { return false; };
        env.timer = std::make_shared<update_test::RecordingTimer>();
        env.server = server;
        env.presenter = presenter;
        env.hasOption = [](const QString&) { return false; };
        env.updateAppSettings = [](const QString&) {};
        env.facts = [] { return UsageFacts{}; };
        env.currentVersion = running;
        env.systemVersion = system;
        env.synchronousChecks = true;
        env.pauseBeforeCounters = 0;
        checker = std::make_unique<QMVersionChecker>(env);
        checker->setActions([this] { ++downloads; }, [this] { ++whatsNew; });
        checker->start();
        QCoreApplication::processEvents();
    }
    void serve(const QByteArray& file) {
        server->answers[store.defaults->boolForKey(keys::checkForBetaVersions)
                            ? QStringLiteral("/downloads/beta/quillmate/quillmatev.xml")
                            : QStringLiteral("/vck/quillmate.xml")] = file;
    }
    void check() {
        clock.advance(std::chrono::seconds(200));
        checker->checkNow(true);
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST(VersionFile, ReadingRules) {
    struct Case {
        const char* name;
        QByteArray xml;
        std::optional<QString> version;
    };
    const Case cases[] = {
        {"nested and padded", "<a><Info><Program_Version>\n   9.1  \n</Program_Version></Info></a>", "9.1"},
        {"last one wins", "<a><Program_Version>9.1</Program_Version><Program_Version>9.3</Program_Version></a>", "9.3"},
        {"parent text dropped", "<a>junk<Program_Version>9.1</Program_Version>more</a>", "9.1"},
        {"no version", "<a><Other>1</Other></a>", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto values = readVersionFile(c.xml);
        ASSERT_TRUE(values) << c.name;
        EXPECT_EQ(values->contains(elements::programVersion) ? std::optional(values->value(elements::programVersion)) : std::nullopt,
                  c.version)
            << c.name;
        EXPECT_FALSE(values->contains(QStringLiteral("a"))) << c.name << ": a parent keeps no text";
        EXPECT_FALSE(values->contains(QStringLiteral("Info"))) << c.name;
    }
    for (const QByteArray& bad : {QByteArray("<a><Program_Version>9.1</a>"), QByteArray("not xml"),
                                  QByteArray()}) {
        EXPECT_FALSE(readVersionFile(bad)) << bad.toStdString();
    }
}

TEST(VersionFile, RequirementDigits) {
    EXPECT_EQ(requiredSystemVersion(QStringLiteral("Debian 12.4 or later")), QStringLiteral("12.4"));
    EXPECT_EQ(requiredSystemVersion(QStringLiteral("any")), std::nullopt);
    EXPECT_EQ(requiredSystemVersion(QStringLiteral("v22.04.1, x86")), QStringLiteral("22.04.1"));
}

TEST(VersionFile, OutcomeOfAGoodAndAMalformedFile) {
    CheckFixture f;
    f.serve(versionFile("9.2"));
    f.check();
    EXPECT_EQ(f.checker->availableVersion(), QStringLiteral("9.2"));
    EXPECT_EQ(f.store.defaults->stringForKey(keys::lastReleaseDate), QStringLiteral("2025-03-07"));
    EXPECT_EQ(f.checker->releaseDateString(),
              QLocale().toString(QDate(2025, 3, 7), QLocale::LongFormat));
    EXPECT_TRUE(f.checker->updateAvailable());
    ASSERT_EQ(f.presenter->alerts.size(), 1u);

    // A malformed file counts as no network: version and date removed, time stored.
    f.serve("<XML_DIZ_INFO><Program_Version>9.3</XML_DIZ_INFO>");
    f.check();
    EXPECT_EQ(f.checker->availableVersion(), std::nullopt);
    EXPECT_TRUE(f.store.defaults->objectForKey(keys::lastReleaseDate).isNull() ||
                !f.store.defaults->objectForKey(keys::lastReleaseDate).isValid());
    EXPECT_EQ(f.checker->releaseDateString(), QStringLiteral("???"));
    EXPECT_TRUE(f.checker->versionStatusMessage().endsWith(QStringLiteral(" failed.")))
        << f.checker->versionStatusMessage().toStdString();
    EXPECT_EQ(f.presenter->alerts.size(), 1u);
}

TEST(VersionFile, RequirementAboveTheSystemOffersNothing) {
    const QByteArray file =
        versionFile("9.2", "<Program_System_Requirements>Debian 13 or later</Program_System_Requirements>");
    {
        CheckFixture f(QStringLiteral("9.0"), QStringLiteral("12"));
        f.serve(file);
        f.check();
        EXPECT_EQ(f.checker->availableVersion(), QString());
        EXPECT_TRUE(f.presenter->alerts.empty());
        EXPECT_FALSE(f.checker->updateAvailable());
        EXPECT_TRUE(f.checker->versionStatusMessage().startsWith(QStringLiteral("Last check on ")));
        EXPECT_TRUE(f.checker->versionStatusMessage().endsWith(QStringLiteral(".")));
        EXPECT_FALSE(f.checker->versionStatusMessage().contains(QStringLiteral("failed")));
    }
    {
        CheckFixture f(QStringLiteral("9.0"), QStringLiteral("13.1"));
        f.serve(file);
        f.check();
        EXPECT_EQ(f.checker->availableVersion(), QStringLiteral("9.2"));
        EXPECT_EQ(f.presenter->alerts.size(), 1u);
    }
}

TEST(VersionFile, BetaChannel) {
    CheckFixture f(QStringLiteral("9.0"), QStringLiteral("12"), true);
    f.serve(versionFile("9.2b3", "<Program_Package_File>quillmate_9.2b3_amd64.deb</Program_Package_File>"));
    f.check();
    EXPECT_TRUE(f.checker->betaVersionAvailable());
    EXPECT_TRUE(f.checker->downloadURL().endsWith(QStringLiteral("/downloads/beta/quillmate/quillmate_9.2b3_amd64.deb")));
    f.serve(versionFile("9.2", "<Program_Package_File>quillmate_9.2_amd64.deb</Program_Package_File>"));
    f.check();
    EXPECT_FALSE(f.checker->betaVersionAvailable());
    EXPECT_TRUE(f.checker->downloadURL().endsWith(QStringLiteral("/downloads/products/quillmate/quillmate_9.2_amd64.deb")));
    // A package name that is not a plain file name is never used.
    f.serve(versionFile("9.3", "<Program_Package_File>../../etc/x.deb</Program_Package_File>"));
    f.check();
    EXPECT_EQ(f.checker->downloadURL(), QString());
}

TEST(VersionFile, SkipNinePointOneThenNinePointTwo) {
    CheckFixture f;
    f.serve(versionFile("9.1"));
    f.check();
    ASSERT_EQ(f.presenter->alerts.size(), 1u);
    f.presenter->done(AlertSkip);
    EXPECT_EQ(f.store.defaults->stringForKey(keys::versionToSkip), QStringLiteral("9.1"));
    f.check();
    EXPECT_EQ(f.presenter->alerts.size(), 1u) << "9.1 is skipped";
    f.serve(versionFile("9.2"));
    f.check();
    ASSERT_EQ(f.presenter->alerts.size(), 2u) << "9.2 is offered again";
    EXPECT_EQ(f.store.defaults->stringForKey(keys::versionToSkip), QString()) << "the old mark is forgotten";
}

TEST(VersionFile, AlertTextsAndResults) {
    CheckFixture f;
    f.serve(versionFile("9.2"));
    f.check();
    ASSERT_EQ(f.presenter->alerts.size(), 1u);
    const NewVersionAlert& alert = f.presenter->alerts[0];
    EXPECT_EQ(alert.messageText, QStringLiteral("A newer version of Quillmate is available."));
    EXPECT_TRUE(alert.informativeText.startsWith(
        QStringLiteral("The latest version of Quillmate is 9.2 (released on ")));
    EXPECT_TRUE(alert.informativeText.endsWith(QStringLiteral(
        "You have version 9.0.\n\nTo disable further checks for new versions, see Quillmate's preferences.")));
    EXPECT_EQ(alert.downloadButton, QStringLiteral("Download"));
    EXPECT_EQ(alert.skipButton, QStringLiteral("Skip Version 9.2"));
    EXPECT_EQ(alert.notNowButton, QStringLiteral("Not Now"));
    EXPECT_EQ(alert.whatsNewButton, QStringLiteral("What's New?"));
    f.presenter->done(AlertNotNow);
    f.presenter->done(AlertWhatsNew);
    f.presenter->done(1003);
    f.presenter->done(AlertDownload);
    f.presenter->done(7);
    EXPECT_EQ(f.downloads, 1);
    EXPECT_EQ(f.whatsNew, 2);
    EXPECT_EQ(f.store.defaults->stringForKey(keys::versionToSkip), QString());
    // No alert while the list window shows another sheet.
    f.presenter->otherSheet = true;
    f.check();
    EXPECT_EQ(f.presenter->alerts.size(), 1u);
}

TEST(VersionFile, StatusLineWhileAForcedCheckRuns) {
    CheckFixture f;
    f.serve(versionFile("9.0"));
    f.check();
    EXPECT_TRUE(f.checker->versionStatusMessage().endsWith(QStringLiteral(": Quillmate 9.0 is up-to-date.")));
    QString duringCheck;
    f.server->onFetch = [&](const QUrl&) { duringCheck = f.checker->versionStatusMessage(); };
    f.check();
    EXPECT_EQ(duringCheck, QStringLiteral("..."));
    EXPECT_TRUE(f.checker->versionStatusMessage().startsWith(QStringLiteral("Last check on ")));
}
