#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <map>

#include "foundation/LWDefaults.h"
#include "model/RuleModelTestSupport.h"
#include "model/subscriptions/SubscriptionTrust.h"
#include "model/setfiles/SetFiles.h"
#include "model/subscriptions/PublisherIdentity.h"
#include "model/subscriptions/QMDataDownloader.h"
#include "model/subscriptions/SubscriptionDownload.h"

namespace {

// A loopback HTTP/1.1 server: one answer per connection, by path.
class LoopbackServer {
  public:
    struct Request {
        QByteArray method, path;
        QMap<QByteArray, QByteArray> headers;
    };
    struct Answer {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };
    using Route = std::function<Answer(const Request&)>;

    LoopbackServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto* buffer = new QByteArray;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) {
                        return;
                    }
                    Request request;
                    const QList<QByteArray> lines = buffer->left(end).split('\n');
                    const QList<QByteArray> first = lines.front().trimmed().split(' ');
                    request.method = first.value(0);
                    request.path = first.value(1);
                    for (qsizetype i = 1; i < lines.size(); ++i) {
                        const qsizetype colon = lines[i].indexOf(':');
                        request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
                    }
                    buffer->clear();
                    requests.append(request);
                    const auto route = routes.find(request.path);
                    const Answer answer = route != routes.end() ? route->second(request) : Answer{404, {}, "missing"};
                    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nConnection: close\r\n";
                    bool hasLength = false;
                    for (const auto& [name, value] : answer.headers) {
                        out += name + ": " + value + "\r\n";
                        hasLength = hasLength || name.toLower() == "content-length";
                    }
                    if (!hasLength) {
                        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
                    }
                    out += "\r\n";
                    if (request.method != "HEAD") {
                        out += answer.body;
                    }
                    socket->write(out);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    socket->deleteLater();
                });
            }
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }

    std::map<QByteArray, Route> routes;
    QList<Request> requests;

  private:
    QTcpServer server_;
};

bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

class DownloaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PublisherIdentity::Services identity;
        identity.loadSetRules = [](AbbreviationSet&) { return QList<AbbreviationPtr>(); };
        identity.storedOwnerSets = [] { return QHash<QString, QString>(); };
        PublisherIdentity::install(identity);
        allowHttp.allowPlainHttp = true;
    }
    void TearDown() override { PublisherIdentity::install({}); }

    SubscriptionDownload::Result run(AbbreviationSetPtr set, const QUrl& url, const QMDataDownloader::Policy& policy) {
        std::optional<SubscriptionDownload::Result> result;
        SubscriptionDownload::start(std::move(set), url, policy, [&](const auto& r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(SubscriptionDownload::Result{});
    }

    // A published file with a plain rule and a script-bearing rule.
    QByteArray publishedFile(const QDateTime& date) {
        AbbreviationSetPtr set = app_test::makeSet("Team");
        set->setUniqueID("pub-1");
        app_test::addRule(*set, "hi", "Hello");
        app_test::addRule(*set, "run", "{shell echo hi}");
        QTemporaryDir folder;
        const QString path = QDir(folder.path()).filePath("t.qmpubset");
        EXPECT_TRUE(SetFiles::exportCompact(*set, path, date));
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    AbbreviationSetPtr subscribed(const QUrl& url) {
        AbbreviationSetPtr set = app_test::makeSet("Team");
        set->setUuid("12121212-1212-4212-8212-121212121212");
        set->setOptionForKeyWithSaving(url.toString(), AbbreviationSet::subscribeKey, false);
        return set;
    }

    app_test::RecordingRuleServices services;
    LoopbackServer server;
    QMDataDownloader::Policy allowHttp;
};

TEST_F(DownloaderTest, UnchangedServerStampDownloadsNothing) {
    server.routes["/set"] = [](const auto&) {
        return LoopbackServer::Answer{200, {{"Last-Modified", "Mon, 01 Jan 2026 00:00:00 GMT"}}, "body"};
    };
    AbbreviationSetPtr set = subscribed(server.url("/set"));
    set->setOptionForKeyWithSaving("Mon, 01 Jan 2026 00:00:00 GMT", AbbreviationSet::serverStampKey, false);
    const auto result = run(set, server.url("/set"), allowHttp);
    EXPECT_EQ(result.outcome, SubscriptionDownload::Result::Outcome::Unchanged) << result.error.toStdString();
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests.front().method, "HEAD");
    EXPECT_TRUE(server.requests.front().headers.value("user-agent").startsWith("Quillmate "));
}

TEST_F(DownloaderTest, RangeProbeFindsTheSameEditionAndANewEditionArrivesSafely) {
    const QDateTime date(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC);
    const QByteArray file = publishedFile(date);
    server.routes["/set"] = [&file](const LoopbackServer::Request& request) {
        const QByteArray range = request.headers.value("range");
        if (range.startsWith("bytes=0-")) {
            return LoopbackServer::Answer{206, {{"ETag", "\"v2\""}}, file.left(range.mid(8).toInt() + 1)};
        }
        return LoopbackServer::Answer{200, {{"ETag", "\"v2\""}}, file};
    };
    AbbreviationSetPtr set = subscribed(server.url("/set"));
    set->setOptionForKeyWithSaving(QVariantMap{{"publicationDate", "2026-02-03 04:05:06 +0000"}},
                                   AbbreviationSet::editionKey, false);
    auto result = run(set, server.url("/set"), allowHttp);
    EXPECT_EQ(result.outcome, SubscriptionDownload::Result::Outcome::Unchanged) << result.error.toStdString();
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests.at(1).headers.value("range"), "bytes=0-511");

    // An older edition was imported: the whole file comes, code waits for approval.
    server.requests.clear();
    set->setOptionForKeyWithSaving(QVariantMap{{"publicationDate", "2025-01-01 00:00:00 +0000"}},
                                   AbbreviationSet::editionKey, false);
    result = run(set, server.url("/set"), allowHttp);
    ASSERT_EQ(result.outcome, SubscriptionDownload::Result::Outcome::Updated) << result.error.toStdString();
    EXPECT_EQ(server.requests.size(), 3);
    ASSERT_TRUE(result.set);
    EXPECT_EQ(result.set->uuid(), set->uuid());
    EXPECT_EQ(result.serverStamp, "\"v2\"");
    EXPECT_EQ(result.set->optionForKey(AbbreviationSet::serverStampKey).toString(), "\"v2\"");
    ASSERT_EQ(result.set->count(), 2);
    EXPECT_FALSE(result.set->list().at(0)->isStrikeThrough());
    EXPECT_TRUE(result.set->list().at(1)->isStrikeThrough()) << "script-bearing rules arrive disabled";
    EXPECT_EQ(result.heldBack.size(), 1);
}

TEST_F(DownloaderTest, RefusalsAndFailures) {
    server.routes["/loop"] = [](const auto&) { return LoopbackServer::Answer{302, {{"Location", "/loop"}}, {}}; };
    server.routes["/file"] = [](const auto&) {
        return LoopbackServer::Answer{302, {{"Location", "file:///etc/passwd"}}, {}};
    };
    server.routes["/big"] = [](const auto&) { return LoopbackServer::Answer{200, {}, QByteArray(300'000, 'x')}; };
    server.routes["/bigchunks"] = [](const auto&) {
        return LoopbackServer::Answer{200, {{"Content-Length", "100"}}, QByteArray(100, 'x')};
    };
    QMDataDownloader::Policy small = allowHttp;
    small.maxBytes = 100'000;

    struct Case {
        const char* path;
        QMDataDownloader::Policy policy;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"/missing", allowHttp, "answered 404"},
        {"/loop", allowHttp, "loop"},
        {"/file", allowHttp, "scheme"},
        {"/big", small, "bytes"},
        {"/set", QMDataDownloader::Policy{}, "plain HTTP"},
    };
    AbbreviationSetPtr strict = subscribed(server.url("/set"));
    EXPECT_FALSE(SubscriptionDownload::policyForSubscription(*strict).allowPlainHttp);
    SubscriptionTrust::setAllowsPlainHttp(*strict, true);
    EXPECT_TRUE(SubscriptionDownload::policyForSubscription(*strict).allowPlainHttp);
    SubscriptionTrust::setAllowsPlainHttp(*strict, false);
    LWDefaults::userDefaults().synchronize();
    for (const Case& c : cases) {
        const auto result = run(subscribed(server.url(c.path)), server.url(c.path), c.policy);
        EXPECT_EQ(result.outcome, SubscriptionDownload::Result::Outcome::Failed) << c.path;
        EXPECT_TRUE(result.error.contains(QLatin1String(c.reason))) << c.path << ": " << result.error.toStdString();
    }
}

TEST_F(DownloaderTest, DownloaderBookkeeping) {
    server.routes["/d"] = [](const LoopbackServer::Request& request) {
        return LoopbackServer::Answer{200, {{"X-Range", request.headers.value("range")}}, "data"};
    };
    const qsizetype before = QMDataDownloader::numberOfActiveDownloads();
    auto downloader = QMDataDownloader::downloaderWithURL(server.url("/d"), "u");
    downloader->setPolicy(allowHttp);
    EXPECT_EQ(QMDataDownloader::numberOfActiveDownloads(), before + 1);
    downloader->info().insert("HEAD", true);
    downloader->info().insert("PART", "10");
    ASSERT_TRUE(downloader->startDownload());
    EXPECT_TRUE(downloader->startDownload()) << "a running download answers yes";
    ASSERT_TRUE(waitUntil([&] { return !downloader->isRunning(); }));
    EXPECT_EQ(QMDataDownloader::numberOfActiveDownloads(), before);
    EXPECT_EQ(downloader->info().value("statusCode").toString(), "200");
    EXPECT_TRUE(server.requests.back().headers.value("range").isEmpty());
    EXPECT_EQ(server.requests.back().method, "HEAD");

    auto refused = QMDataDownloader::downloaderWithURL(QUrl("ftp://example.org/a"), "u");
    EXPECT_FALSE(refused->startDownload());
    EXPECT_FALSE(refused->downloadedData().has_value());
    EXPECT_EQ(QMDataDownloader::numberOfActiveDownloads(), before);
}

}  // namespace

namespace {

TEST(SubscriptionTrustTest, CodeBearingRulesWaitForApprovalOnlyWhenNewOrChanged) {
    const std::vector<std::pair<QString, bool>> texts = {
        {"{shell echo hi}", true},     {"{ Python print(1)}", true}, {"{key:cmd+v}", true},
        {"{include Sig}", true},       {"#!/bin/sh\nls", true},      {"{file:///etc/passwd}", true},
        {"{https://x.example}", true}, {"Hello {D}.{M}.{YYYY}", false}, {"plain text", false},
        {"{clip}", false}};
    for (const auto& [text, code] : texts) {
        EXPECT_EQ(SubscriptionTrust::isCodeBearingText(text), code) << text.toStdString();
    }

    app_test::RecordingRuleServices services;
    AbbreviationSetPtr previous = app_test::makeSet("S");
    AbbreviationPtr approved = app_test::addRule(*previous, "a", "{shell date}");
    AbbreviationSetPtr incoming = app_test::makeSet("S");
    AbbreviationPtr same = app_test::addRule(*incoming, "a", "{shell date}");
    same->setUuid(approved->uuid());
    AbbreviationPtr changed = app_test::addRule(*incoming, "b", "{shell rm -rf ~}");
    QStringList told;
    SubscriptionTrust::installHooks({{}, [&told](const QString& uuid) { told.append(uuid); }});
    const QList<AbbreviationPtr> held = SubscriptionTrust::disableUnapprovedCodeBearingRules(*incoming, previous.get());
    SubscriptionTrust::installHooks({});
    EXPECT_EQ(held, QList<AbbreviationPtr>{changed});
    EXPECT_FALSE(same->isStrikeThrough()) << "approved and unchanged";
    EXPECT_TRUE(changed->isStrikeThrough());
    EXPECT_EQ(told.size(), 1);
}

}  // namespace
