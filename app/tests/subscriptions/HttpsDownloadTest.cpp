// Subscriptions over HTTPS against a loopback server whose throwaway
// certificate only the test's downloads trust: probes that spare the full
// download, exactly one full download for a new edition, refused redirects,
// and the log line of a failed check.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "exchange/subscriptions/SubscriptionChecks.h"
#include "model/RuleModelTestSupport.h"
#include "model/setfiles/SetFiles.h"
#include "model/subscriptions/PublisherIdentity.h"
#include "model/subscriptions/SubscriptionDownload.h"
#include "common/TestCertificate.h"
#include "subscriptions/LoopbackServer.h"

namespace {

using subscriptions_test::HttpsLoopback;
using Outcome = SubscriptionDownload::Result::Outcome;

class HttpsDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PublisherIdentity::Services identity;
        identity.loadSetRules = [](AbbreviationSet&) { return QList<AbbreviationPtr>(); };
        identity.storedOwnerSets = [] { return QHash<QString, QString>(); };
        PublisherIdentity::install(identity);
        trusted.extraCertificateAuthorities = {certificate.certificate};
    }
    void TearDown() override { PublisherIdentity::install({}); }

    SubscriptionDownload::Result run(const QUrl& url, const QMDataDownloader::Policy& policy,
                                     const QVariantMap& options = {}) {
        AbbreviationSetPtr set = app_test::makeSet("Team");
        set->setUuid("78787878-7878-4787-8787-787878787878");
        set->setOptionForKeyWithSaving(url.toString(), AbbreviationSet::subscribeKey, false);
        for (auto it = options.begin(); it != options.end(); ++it) {
            set->setOptionForKeyWithSaving(it.value(), it.key(), false);
        }
        std::optional<SubscriptionDownload::Result> result;
        SubscriptionDownload::start(set, url, policy, [&](const auto& r) { result = r; });
        QDeadlineTimer deadline(15000);
        while (!result && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_TRUE(result.has_value());
        return result.value_or(SubscriptionDownload::Result{});
    }

    static QByteArray publishedFile(const QDateTime& date) {
        AbbreviationSetPtr set = app_test::makeSet("Team");
        set->setUniqueID("pub-https");
        app_test::addRule(*set, "hi", "Hello");
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath("t.qmpubset");
        EXPECT_TRUE(SetFiles::exportCompact(*set, path, date));
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    int fullDownloads() const {
        int count = 0;
        for (const auto& request : server.requests) {
            count += request.method == "GET" && !request.headers.contains("range");
        }
        return count;
    }

    const app_test::TestCertificate& certificate = app_test::TestCertificate::shared();
    app_test::RecordingRuleServices services;
    HttpsLoopback server{certificate.serverConfiguration()};
    QMDataDownloader::Policy trusted;
};

TEST_F(HttpsDownloadTest, OnlyTheTestsDownloadsTrustTheServer) {
    server.routes["/set"] = [](const auto&) { return HttpsLoopback::Answer{200, {}, "x"}; };
    const auto refused = run(server.url("/set"), QMDataDownloader::Policy{});
    EXPECT_EQ(refused.outcome, Outcome::Failed);
    EXPECT_TRUE(server.requests.isEmpty()) << "no request reaches an untrusted server";
}

TEST_F(HttpsDownloadTest, ProbesSpareTheDownloadAndANewEditionComesOnce) {
    const QDateTime date(QDate(2026, 4, 5), QTime(6, 7, 8), Qt::UTC);
    const QByteArray file = publishedFile(date);
    QByteArray stamp = "Sun, 05 Apr 2026 06:07:08 GMT";
    bool honourRange = true;
    server.routes["/team.qmpubset"] = [&](const HttpsLoopback::Request& request) {
        const QByteArray range = request.headers.value("range");
        if (honourRange && range.startsWith("bytes=0-")) {
            return HttpsLoopback::Answer{206, {{"Last-Modified", stamp}}, file.left(range.mid(8).toInt() + 1)};
        }
        return HttpsLoopback::Answer{200, {{"Last-Modified", stamp}}, file};
    };
    const QUrl url = server.url("/team.qmpubset");

    auto result = run(url, trusted, {{AbbreviationSet::serverStampKey, QString::fromLatin1(stamp)}});
    EXPECT_EQ(result.outcome, Outcome::Unchanged) << result.error.toStdString();
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests.front().method, "HEAD") << "an equal stamp needs no GET";

    server.requests.clear();
    result = run(url, trusted, {{AbbreviationSet::serverStampKey, "an older stamp"}});
    ASSERT_EQ(result.outcome, Outcome::Updated) << result.error.toStdString();
    EXPECT_EQ(fullDownloads(), 1);

    // A server that ignores the range sends the whole file to the probe:
    // the header still compares, and an unchanged edition is up to date.
    server.requests.clear();
    honourRange = false;
    const QVariantMap imported{{"publicationDate", result.set->optionForKey(AbbreviationSet::editionKey)
                                                       .toMap()
                                                       .value("publicationDate")}};
    result = run(url, trusted, {{AbbreviationSet::editionKey, imported}});
    EXPECT_EQ(result.outcome, Outcome::Unchanged) << result.error.toStdString();
    EXPECT_EQ(server.requests.size(), 2) << "HEAD and the probe, nothing more";
}

TEST_F(HttpsDownloadTest, RedirectsToPlainHttpOrFilesAreRefusedAndFailuresLogged) {
    subscriptions_test::LoopbackServer plain;
    plain.routes["/set"] = [](const auto&) { return subscriptions_test::LoopbackServer::Answer{200, {}, "x"}; };
    const QByteArray plainUrl = plain.url("/set").toString().toLatin1();
    server.routes["/to-http"] = [&](const auto&) { return HttpsLoopback::Answer{302, {{"Location", plainUrl}}, {}}; };
    server.routes["/to-file"] = [](const auto&) {
        return HttpsLoopback::Answer{302, {{"Location", "file:///etc/passwd"}}, {}};
    };
    for (const char* path : {"/to-http", "/to-file"}) {
        const auto result = run(server.url(path), trusted);
        EXPECT_EQ(result.outcome, Outcome::Failed) << path;
    }
    EXPECT_TRUE(plain.requests.isEmpty()) << "the plain server is never asked";

    const auto missing = run(server.url("/missing"), trusted);
    ASSERT_EQ(missing.outcome, Outcome::Failed);
    AbbreviationSetPtr set = app_test::makeSet("Team");
    EXPECT_EQ(exchange::subscriptions::checkResultLine(missing, *set).text, "download failed (status 404)");
}

}  // namespace
