#pragma once
// The download window: "Downloading …" with a progress bar and Cancel while
// the package comes in; the failure's message and Close when it fails; the
// verified file's name with "Show in Folder" and "Open with Software
// Installer" when it is done. At most one exists.
#include <QPointer>
#include <QWidget>

#include <memory>

#include "updates/PackageDownload.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace updates {

class LWVersionChecker;

class DownloadWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit DownloadWindow(std::shared_ptr<PackageHandOff> handOff, QWidget* parent = nullptr);
    ~DownloadWindow() override;

    // The one window, created on first use.
    static DownloadWindow* shared(std::shared_ptr<PackageHandOff> handOff = {});

    // Makes a private folder and downloads the checker's offered package
    // into it; the request's policy and caps come from the settings.
    // False (with the message shown) when there is nothing to download.
    bool startForChecker(LWVersionChecker& checker, const std::optional<QSslConfiguration>& ssl = {});
    void start(const PackageDownload::Request& request);

    // Cancel while downloading, Close afterwards.
    void cancelOrClose();

    PackageDownload& download() { return download_; }
    QString message() const;
    int percent() const;
    bool indeterminate() const;
    bool done() const { return !donePath_.isEmpty(); }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* showInFolderButton() const { return showButton_; }
    QPushButton* openButton() const { return openButton_; }

  private:
    void showProgress(double percent);
    void showFailure(const QString& message);
    void showDone(const QString& path);

    std::shared_ptr<PackageHandOff> handOff_;
    PackageDownload download_;
    QLabel* messageField_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* showButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QString donePath_;
};

}  // namespace updates
