#include "windows/updates/DownloadWindow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Logger.h"
#include "updates/UpdateFolders.h"
#include "updates/UpdateSettings.h"
#include "updates/VersionChecker.h"

namespace updates {

namespace {
QPointer<DownloadWindow> sharedWindow;
}

DownloadWindow::DownloadWindow(std::shared_ptr<PackageHandOff> handOff, QWidget* parent)
    : QWidget(parent, Qt::Window), handOff_(std::move(handOff)) {
    if (!handOff_) {
        handOff_ = std::make_shared<DesktopPackageHandOff>();
    }
    setWindowTitle(QStringLiteral("Quillmate Update"));
    messageField_ = new QLabel(this);
    messageField_->setWordWrap(true);
    progressBar_ = new QProgressBar(this);
    progressBar_->setRange(0, 100);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    showButton_ = new QPushButton(QStringLiteral("Show in Folder"), this);
    openButton_ = new QPushButton(QStringLiteral("Open with Software Installer"), this);
    showButton_->hide();
    openButton_->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(showButton_);
    buttons->addWidget(openButton_);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(messageField_);
    layout->addWidget(progressBar_);
    layout->addLayout(buttons);
    resize(420, minimumSizeHint().height());

    connect(cancelButton_, &QPushButton::clicked, this, &DownloadWindow::cancelOrClose);
    connect(showButton_, &QPushButton::clicked, this, [this] {
        if (!handOff_->showInFolder(donePath_)) {
            messageField_->setText(QStringLiteral("Could not open the file."));
        }
    });
    connect(openButton_, &QPushButton::clicked, this, [this] {
        if (!handOff_->openWithSoftwareInstaller(donePath_)) {
            messageField_->setText(QStringLiteral("Could not open the file."));
        }
    });
    connect(&download_, &PackageDownload::progress, this, &DownloadWindow::showProgress);
    connect(&download_, &PackageDownload::failed, this, &DownloadWindow::showFailure);
    connect(&download_, &PackageDownload::finished, this, &DownloadWindow::showDone);
}

DownloadWindow::~DownloadWindow() = default;

DownloadWindow* DownloadWindow::shared(std::shared_ptr<PackageHandOff> handOff) {
    if (!sharedWindow) {
        sharedWindow = new DownloadWindow(std::move(handOff));
        sharedWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    return sharedWindow;
}

bool DownloadWindow::startForChecker(LWVersionChecker& checker,
                                     const std::optional<QSslConfiguration>& ssl) {
    const QString url = checker.downloadURL();
    const auto version = checker.availableVersion();
    if (url.isEmpty() || !version || version->isEmpty()) {
        showFailure(QStringLiteral("Download failed."));
        show();
        return false;
    }
    QString error;
    const QString folder = createUpdateFolder(updatesBaseFolder(), *version, &error);
    if (folder.isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "update folder not created: %@", error);
        showFailure(QStringLiteral("Download failed."));
        show();
        return false;
    }
    PackageDownload::Request request;
    request.url = QUrl(url);
    request.folder = folder;
    request.policy = fetchPolicyFrom(checker.defaults());
    if (ssl) {
        request.policy.ssl = ssl;
    }
    request.maxBytes = maxPackageBytes(checker.defaults());
    request.expected.fileName = checker.packageName();
    request.expected.version = *version;
    request.expected.sha256Hex = checker.packageSHA256();
    request.expected.signatureBase64 = checker.packageSignature();
    request.expected.publicKeyBase64 =
        checker.defaults().stringForKeyDefaultValue(keys::updatePublicKey, kBuiltInPublicKey);
    start(request);
    return true;
}

void DownloadWindow::start(const PackageDownload::Request& request) {
    donePath_.clear();
    showButton_->hide();
    openButton_->hide();
    cancelButton_->setText(QStringLiteral("Cancel"));
    messageField_->setText(PackageDownload::downloadingMessage(request.expected.fileName));
    progressBar_->setRange(0, 0);
    show();
    raise();
    activateWindow();
    download_.start(request);
}

void DownloadWindow::cancelOrClose() {
    if (download_.running()) {
        download_.cancel();
    }
    hide();
    close();
}

QString DownloadWindow::message() const {
    return messageField_->text();
}

int DownloadWindow::percent() const {
    return progressBar_->value();
}

bool DownloadWindow::indeterminate() const {
    return progressBar_->maximum() == 0;
}

void DownloadWindow::showProgress(double percent) {
    if (percent < 0) {
        progressBar_->setRange(0, 0);
        return;
    }
    progressBar_->setRange(0, 100);
    progressBar_->setValue(int(percent));
}

void DownloadWindow::showFailure(const QString& message) {
    messageField_->setText(message);
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    cancelButton_->setText(QStringLiteral("Close"));
}

void DownloadWindow::showDone(const QString& path) {
    donePath_ = path;
    progressBar_->setRange(0, 100);
    progressBar_->setValue(100);
    messageField_->setText(QStringLiteral("%1 is downloaded and verified.")
                               .arg(QFileInfo(path).fileName()));
    cancelButton_->setText(QStringLiteral("Close"));
    showButton_->show();
    openButton_->show();
}

}  // namespace updates
