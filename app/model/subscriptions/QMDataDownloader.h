#pragma once
// Fetches one URL into memory for the subscriptions: a plain download, a
// "HEAD" request for the headers only, or the first bytes of a file ("PART").
// Every running download is kept alive in a process-wide list until it has
// finished or failed; the status code and headers of the answer go into the
// information dictionary, and the delegate hears of the end.
//
// What a server may send is limited: only HTTPS (plain HTTP only when the
// policy allows it for this subscription), at most a fixed number of
// redirects, never to another scheme or from HTTPS to HTTP, a size cap on the
// body, and a time-out of 60 s. HTTP error statuses are not failures here:
// they finish with their status code, and the caller judges them.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QMDataDownloader;

class QMDataDownloaderDelegate {
  public:
    virtual ~QMDataDownloaderDelegate() = default;
    virtual void downloadFinished(QMDataDownloader& downloader) = 0;
    virtual void downloadFailed(QMDataDownloader& downloader) = 0;
};

class QMDataDownloader : public QObject, public std::enable_shared_from_this<QMDataDownloader> {
    Q_OBJECT
  public:
    struct Policy {
        bool allowPlainHttp = false;
        qint64 maxBytes = 32 * 1024 * 1024;
        int maxRedirects = 5;
        int timeoutMs = 60'000;
        // Certificate authorities trusted for this download besides the
        // system's (a private server's, or a test's).
        QList<QSslCertificate> extraCertificateAuthorities;
    };

    // A new downloader in the active list (which owns it until its end).
    static std::shared_ptr<QMDataDownloader> downloaderWithURL(const QUrl& url, const QString& userString);
    static qsizetype numberOfActiveDownloads();
    // "Quillmate <build> (<system> <version>)".
    static QString userAgent();
    // The network manager of the main thread (tests may point it elsewhere).
    static QNetworkAccessManager& networkManager();

    QMDataDownloader(const QUrl& url, QString userString);
    ~QMDataDownloader() override;

    QUrl url() const { return url_; }
    const QString& userString() const { return userString_; }
    void setDelegate(QMDataDownloaderDelegate* delegate) { delegate_ = delegate; }
    void setPolicy(const Policy& policy) { policy_ = policy; }
    const Policy& policy() const { return policy_; }
    // Options ("HEAD", "PART") set by the caller, results ("statusCode",
    // "headers", "download error") set here.
    QVariantMap& info() { return info_; }
    // Starts the transfer; true while one is running. A URL the policy
    // refuses answers false with the reason under "download error".
    bool startDownload();
    // The bytes received; none after a failure.
    const std::optional<QByteArray>& downloadedData() const { return receivedData_; }
    bool isRunning() const { return !reply_.isNull(); }
    // Stops a running transfer; it ends as failed ("cancelled").
    void cancel() { fail(QStringLiteral("cancelled")); }

  Q_SIGNALS:
    void finished();
    void failed();

  private:
    void onMetaData();
    void onReadyRead();
    void onRedirected(const QUrl& url);
    void onFinished();
    void fail(const QString& reason);
    void end(bool success);
    QString refusalOf(const QUrl& url) const;

    QUrl url_;
    QString userString_;
    QMDataDownloaderDelegate* delegate_ = nullptr;
    Policy policy_;
    QVariantMap info_;
    std::optional<QByteArray> receivedData_ = QByteArray();
    QPointer<QNetworkReply> reply_;
    QString refusal_;  // why the transfer was aborted here
    int redirects_ = 0;
    QList<QUrl> visited_;  // redirect targets so far
};
