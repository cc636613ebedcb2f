#pragma once
// Downloads the new package into a private update folder, shows nothing
// itself (the download window listens), and verifies the file before it
// reports success. A failed, refused, oversized, unverifiable or cancelled
// download removes its folder. Nothing downloaded is ever started.
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "updates/PackageVerification.h"
#include "updates/UpdateFetch.h"

#include <QNetworkReply>

namespace updates {

class PackageDownload : public QObject {
    Q_OBJECT
  public:
    explicit PackageDownload(QObject* parent = nullptr);
    ~PackageDownload() override;

    struct Request {
        QUrl url;
        QString folder;  // a private update folder (createUpdateFolder)
        FetchPolicy policy;
        qint64 maxBytes = 0;
        PackageExpectation expected;  // fileName is the name written
    };

    // "Downloading %@." with the name less a trailing ".zip", ".app", ".dmg".
    static QString downloadingMessage(const QString& fileName);

    void start(const Request& request);
    // Stops, removes the folder, reports nothing.
    void cancel();

    bool running() const { return reply_ != nullptr; }
    QString destinationPath() const { return destination_; }
    qint64 receivedBytes() const { return received_; }
    qint64 totalBytes() const { return total_; }

  Q_SIGNALS:
    // percent is -1 while the length is unknown.
    void progress(double percent);
    void finished(const QString& path);
    void failed(const QString& message);

  private:
    void onReadyRead();
    void onFinished();
    void fail(const QString& message, const QString& reason);
    void closeFile();

    QNetworkAccessManager manager_;
    QPointer<QNetworkReply> reply_;
    Request request_;
    QString destination_;
    int fd_ = -1;
    qint64 received_ = 0;
    qint64 total_ = 0;
    QString abortReason_;
};

// Hands the verified file to the desktop; a fake in tests.
class PackageHandOff {
  public:
    virtual ~PackageHandOff() = default;
    virtual bool showInFolder(const QString& path) = 0;
    // The desktop's handler for the file type (its software installer).
    virtual bool openWithSoftwareInstaller(const QString& path) = 0;
};

class DesktopPackageHandOff final : public PackageHandOff {
  public:
    bool showInFolder(const QString& path) override;
    bool openWithSoftwareInstaller(const QString& path) override;
};

}  // namespace updates
