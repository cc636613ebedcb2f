// The outbox of problem reports and the uploader: private folders of the
// reports' files, nothing sent without an HTTPS endpoint, and to a loopback
// HTTPS endpoint only the complete reports.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>


#include <sys/stat.h>

#include "common/TestCertificate.h"
#include "foundation/LWDefaults.h"
#include "windows/support/ReportIssueForm.h"
#include "windows/support/ReportOutbox.h"
#include "windows/support/ReportUploader.h"

namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 0777;
}

support::ReportEvent sampleEvent() {
    support::ReportEvent event;
    event.message = "User Issue Report";
    event.attachments = {{"diagnostic-report.txt", "text/plain", "DiagFormat: 2\n"},
                         {"screenshot.png", "image/png", QByteArray("\x89PNG", 4)}};
    event.tags = {{"support_ticket", "42"}};
    return event;
}

TEST(ReportOutboxTest, AReportIsAPrivateFolderOfItsFiles) {
    QTemporaryDir home;
    support::ReportOutbox outbox(home.filePath("state/outbox"));
    QString error;
    const auto id = outbox.captureEvent(sampleEvent(), &error);
    ASSERT_TRUE(id) << error.toStdString();
    const QString entry = outbox.folder() + "/" + *id;
    EXPECT_EQ(modeOf(outbox.folder()), 0700u);
    EXPECT_EQ(modeOf(entry), 0700u);
    EXPECT_EQ(QDir(entry).entryList(QDir::Files),
              (QStringList{"diagnostic-report.txt", "event.json", "screenshot.png"}));
    for (const QString& name : QDir(entry).entryList(QDir::Files)) {
        EXPECT_EQ(modeOf(entry + "/" + name), 0600u) << name.toStdString();
    }
    EXPECT_TRUE(outbox.queuedEntries().isEmpty());  // no feedback yet: not queued

    int queued = 0;
    outbox.setReportQueuedHandler([&](const QString&) { ++queued; });
    support::ReportFeedback feedback{"It broke", "", "me@example.com", "form", *id};
    ASSERT_TRUE(outbox.captureFeedback(feedback, &error));
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(outbox.queuedEntries(), QStringList{entry});
    QFile stored(entry + "/feedback.json");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(stored.readAll()).object();
    EXPECT_EQ(object.value("eventId").toString(), *id);
    EXPECT_EQ(object.value("email").toString(), "me@example.com");

    // Feedback for an event that does not exist, or a name that leaves the folder.
    EXPECT_FALSE(outbox.captureFeedback({"x", "", "", "form", "../../etc"}, &error));
    support::ReportEvent sneaky = sampleEvent();
    sneaky.attachments[0].filename = "../escape.txt";
    EXPECT_FALSE(outbox.captureEvent(sneaky, &error));
    EXPECT_FALSE(QFileInfo::exists(outbox.folder() + "/escape.txt"));
}

TEST(ReportUploaderTest, NothingLeavesWithoutAnHttpsEndpoint) {
    LWDefaults& defaults = LWDefaults::userDefaults();
    defaults.setStringForKey("", support::ReportUploader::endpointKey);
    EXPECT_FALSE(support::ReportUploader::endpointFromSettings(defaults));
    defaults.setStringForKey("http://reports.example.com/in", support::ReportUploader::endpointKey);
    EXPECT_FALSE(support::ReportUploader::endpointFromSettings(defaults));
    defaults.setStringForKey("https://user:pw@reports.example.com/in", support::ReportUploader::endpointKey);
    EXPECT_FALSE(support::ReportUploader::endpointFromSettings(defaults));
    defaults.setStringForKey("https://reports.example.com/in", support::ReportUploader::endpointKey);
    EXPECT_TRUE(support::ReportUploader::endpointFromSettings(defaults));
    defaults.setObjectForKey(QVariant(), support::ReportUploader::endpointKey);

    QTemporaryDir home;
    support::ReportOutbox outbox(home.filePath("outbox"));
    QString error;
    const auto id = outbox.captureEvent(sampleEvent(), &error);
    ASSERT_TRUE(id);
    ASSERT_TRUE(outbox.captureFeedback({"m", "", "", "form", *id}, &error));
    support::ReportUploader plain(QUrl("http://127.0.0.1:9/in"));
    EXPECT_FALSE(plain.uploadQueued(outbox));
    EXPECT_EQ(plain.pendingUploads(), 0);
    EXPECT_EQ(outbox.queuedEntries().size(), 1);
}

using app_test::TestCertificate;

// Answers every complete HTTP request with 200 and keeps its body.
class LoopbackEndpoint {
  public:
    explicit LoopbackEndpoint(const TestCertificate& certificate) {
        server.setSslConfiguration(certificate.serverConfiguration());
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) {
                        return;
                    }
                    const QByteArray head = buffer->left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    const qsizetype length =
                        at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                    if (buffer->size() < end + 4 + length) {
                        return;
                    }
                    bodies << buffer->mid(end + 4, length);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QSslServer server;
    QList<QByteArray> bodies;
};

TEST(ReportUploaderTest, ALoopbackHttpsEndpointReceivesOnlyQueuedReports) {
    if (!QSslSocket::supportsSsl()) {
        GTEST_SKIP() << "no TLS backend";
    }
    const TestCertificate& certificate = TestCertificate::shared();
    ASSERT_FALSE(certificate.certificate.isNull());
    LoopbackEndpoint endpoint(certificate);
    ASSERT_TRUE(endpoint.server.listen(QHostAddress::LocalHost, 0));

    QTemporaryDir home;
    support::ReportOutbox outbox(home.filePath("outbox"));
    QString error;
    const auto unfinished = outbox.captureEvent(sampleEvent(), &error);  // Send failed half-way
    ASSERT_TRUE(unfinished);
    support::ReportIssueForm form("DiagFormat: 2", "");
    form.messageText = "Please look at this";
    ASSERT_FALSE(form.send(outbox));
    ASSERT_EQ(outbox.queuedEntries().size(), 1);
    const QString queued = outbox.queuedEntries().front();

    support::ReportUploader uploader(QUrl(QStringLiteral("https://127.0.0.1:%1/reports").arg(endpoint.server.serverPort())));
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    trust.setCaCertificates({certificate.certificate});
    uploader.setSslConfiguration(trust);
    QSignalSpy uploaded(&uploader, &support::ReportUploader::uploaded);
    ASSERT_TRUE(uploader.uploadQueued(outbox));
    ASSERT_TRUE(uploaded.wait(15000));
    EXPECT_TRUE(uploaded.front().at(1).toBool());
    ASSERT_EQ(endpoint.bodies.size(), 1);
    EXPECT_TRUE(endpoint.bodies[0].contains("User Issue Report"));
    EXPECT_TRUE(endpoint.bodies[0].contains("Please look at this"));
    EXPECT_TRUE(endpoint.bodies[0].contains("filename=\"diagnostic-report.txt\""));
    // The sent report left the outbox; the unfinished one stays and was never sent.
    EXPECT_FALSE(QFileInfo::exists(queued));
    EXPECT_TRUE(QFileInfo::exists(outbox.folder() + "/" + *unfinished));
    EXPECT_TRUE(outbox.queuedEntries().isEmpty());
}

}  // namespace
