#pragma once
// Sends complete reports of the outbox to the HTTPS endpoint kept in the
// setting "problemReportEndpoint". Without an endpoint, or with one that is
// not HTTPS, nothing leaves the machine and the reports stay queued. A
// report sent with an answer of 2xx is removed from the outbox; a failed one
// stays for the next try.
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <optional>

class LWDefaults;
class QNetworkAccessManager;

namespace support {

class ReportOutbox;

class ReportUploader : public QObject {
    Q_OBJECT
  public:
    static const QString endpointKey;  // "problemReportEndpoint"

    // The configured endpoint when it is an HTTPS address, else nothing.
    static std::optional<QUrl> endpointFromSettings(LWDefaults& defaults);
    static bool isUsableEndpoint(const QUrl& url);

    explicit ReportUploader(QUrl endpoint, QObject* parent = nullptr);
    ~ReportUploader() override;

    // The TLS settings of the connection (the tests trust their own certificate).
    void setSslConfiguration(const QSslConfiguration& configuration) { ssl_ = configuration; }

    // Sends every complete report of the outbox, one after the other; false
    // when the endpoint is unusable (nothing is sent).
    bool uploadQueued(const ReportOutbox& outbox);
    // Sends one report folder; false when it cannot be started.
    bool upload(const QString& entryFolder);
    int pendingUploads() const { return pending_; }

  Q_SIGNALS:
    void uploaded(const QString& entryFolder, bool succeeded);

  private:
    QUrl endpoint_;
    QSslConfiguration ssl_ = QSslConfiguration::defaultConfiguration();
    QNetworkAccessManager* network_;
    int pending_ = 0;
};

}  // namespace support
