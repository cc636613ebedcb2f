#include "windows/editor/subscriptions/SubscriptionSheets.h"

#include "exchange/subscriptions/SubscriptionURLs.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "model/setfiles/SetFiles.h"
#include "model/subscriptions/QMDataDownloader.h"
#include "model/subscriptions/SubscriptionDownload.h"
#include "model/subscriptions/SubscriptionTrust.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace editor {

namespace {

using exchange::subscriptions::namesPublishedSet;

// The same cap as the subscription's later checks.
qint64 downloadLimit() { return SubscriptionDownload::policyForSubscription(AbbreviationSet()).maxBytes; }

} // namespace

bool hasEditionHeader(const QByteArray &data) {
    return SetFiles::splitEditionHeader(data).status == SetFiles::EditionSplit::Status::Header;
}

// --- Subscribing ---------------------------------------------------------------------------

SubscribeSheet::SubscribeSheet(QWidget *parent) : QDialog(parent) {
    setWindowTitle(tr("Subscribe to Set"));
    setWindowModality(Qt::WindowModal);
    // Wide enough that the longest of its own reasons takes two lines.
    setMinimumWidth(480);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Address of the published set (.qmpubset):")));
    url_ = new QLineEdit;
    layout->addWidget(url_);
    allowHttp_ = new QCheckBox(tr("Allow unencrypted download"));
    allowHttp_->setToolTip(
        tr("Downloads over plain http. Only for a server you trust on your own network: "
           "anyone on the way can change what a plain http download brings."));
    layout->addWidget(allowHttp_);
    note_ = new QLabel;
    note_->setWordWrap(true);
    QSizePolicy keepNotePlace = note_->sizePolicy();
    keepNotePlace.setRetainSizeWhenHidden(true);
    note_->setSizePolicy(keepNotePlace);
    note_->setMinimumHeight(2 * note_->fontMetrics().lineSpacing());
    note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    note_->hide();
    layout->addWidget(note_);
    error_ = new QLabel;
    error_->setStyleSheet(QStringLiteral("color: rgb(153, 0, 0);"));
    error_->setWordWrap(true);
    // The reason's lines are kept free from the start: the sheet does not
    // grow and its buttons do not move when one appears.
    error_->setMinimumHeight(2 * error_->fontMetrics().lineSpacing());
    error_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(error_);
    progress_ = new QProgressBar;
    progress_->setRange(0, 0);
    QSizePolicy keepPlace = progress_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keepPlace);
    progress_->hide();
    layout->addWidget(progress_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    subscribe_ = buttons->addButton(tr("Subscribe"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    connect(url_, &QLineEdit::textChanged, this, [this] { error_->clear(); });
    // The box says which scheme the address uses: ticked, https becomes
    // http; cleared, http becomes https.
    connect(allowHttp_, &QCheckBox::toggled, this, [this](bool allowed) {
        const QString text = url_->text().trimmed();
        const QString turned = exchange::subscriptions::withHttpScheme(text, allowed);
        if (turned != text)
            url_->setText(turned);
    });
    connect(subscribe_, &QPushButton::clicked, this, &SubscribeSheet::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &SubscribeSheet::cancel);
}

SubscribeSheet::~SubscribeSheet() {
    if (download_)
        download_->disconnect(this);
}

void SubscribeSheet::setURL(const QString& url) {
    const bool plainLink = exchange::subscriptions::ownSchemeMeansPlainHttp(url);
    url_->setText(url.isEmpty()
                      ? QString()
                      : exchange::subscriptions::sheetAddress(url, allowHttp_->isChecked()));
    if (plainLink) {
        note_->setText(
            tr("The link asks for an unencrypted download (http). It is fetched over https "
               "unless you tick \"Allow unencrypted download\"."));
        note_->show();
    } else {
        note_->clear();
        note_->hide();
    }
    error_->clear();
}

void SubscribeSheet::showError(const QString &text) {
    QApplication::beep();
    error_->setText(text);
}

void SubscribeSheet::confirm() {
    if (download_)
        return;
    const QString text = url_->text().trimmed();
    if (!namesPublishedSet(text)) {
        showError(tr("The URL must specify a \"qmpubset\" resource."));
        return;
    }
    downloadURL_ = exchange::subscriptions::sheetAddress(text, allowHttp_->isChecked());
    const QUrl url(downloadURL_);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") && !allowHttp_->isChecked()) {
        showError(tr("This address is not encrypted (http). Use https, or tick \"Allow unencrypted "
                     "download\" if you trust this server."));
        return;
    }
    if (scheme == QLatin1String("file")) {
        // A set published into a shared folder: read where it lies.
        const QFileInfo info(url.toLocalFile());
        QFile file(info.filePath());
        if (!info.isFile() || info.size() > downloadLimit() || !file.open(QIODevice::ReadOnly)) {
            showError(tr("Download failed."));
            return;
        }
        takePublishedData(file.readAll());
        return;
    }
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        showError(tr("Only https and file addresses can be subscribed to."));
        return;
    }
    download_ = QMDataDownloader::downloaderWithURL(url, QString());
    QMDataDownloader::Policy policy;
    policy.allowPlainHttp = allowHttp_->isChecked();
    policy.maxBytes = downloadLimit();
    download_->setPolicy(policy);
    connect(download_.get(), &QMDataDownloader::finished, this, [this] { downloadEnded(true); });
    connect(download_.get(), &QMDataDownloader::failed, this, [this] { downloadEnded(false); });
    progress_->show();
    subscribe_->setEnabled(false);
    Logger::logWithLevel(Logger::Info, "subscribing: download started");
    if (!download_->startDownload())
        downloadEnded(false);
}

void SubscribeSheet::downloadEnded(bool transferred) {
    std::shared_ptr<QMDataDownloader> download = std::exchange(download_, nullptr);
    progress_->hide();
    subscribe_->setEnabled(true);
    if (!download)
        return;
    const int status = download->info().value(QStringLiteral("statusCode")).toInt();
    const QByteArray data = download->downloadedData().value_or(QByteArray());
    if (!transferred || status < 200 || status > 299) {
        const QString reason = download->info().value(QStringLiteral("download error")).toString();
        Logger::logWithLevel(Logger::Info, "subscribing: download failed (status %@)", status);
        showError(reason.isEmpty() || transferred ? tr("Download failed.")
                                                  : tr("Download failed: %1").arg(reason));
        return;
    }
    takePublishedData(data);
}

void SubscribeSheet::takePublishedData(const QByteArray &data) {
    if (!hasEditionHeader(data)) {
        showError(tr("This resource does not have the expected format."));
        return;
    }
    QString reason;
    const AbbreviationSetPtr set = importPublished ? importPublished(data, downloadURL_, &reason) : nullptr;
    if (!set) {
        // The header was right: what the import found wrong is what the
        // user can act on (or tell the publisher).
        showError(reason.isEmpty() ? tr("This resource does not have the expected format.")
                                   : tr("The published set cannot be imported: %1.").arg(reason));
        return;
    }
    if (allowHttp_->isChecked())
        SubscriptionTrust::setAllowsPlainHttp(*set, true);
    Q_EMIT subscribed(set);
    accept();
}

void SubscribeSheet::cancel() {
    if (std::shared_ptr<QMDataDownloader> download = std::exchange(download_, nullptr)) {
        download->disconnect(this);
        download->cancel();
    }
    progress_->hide();
    reject();
}

// --- Check of all subscriptions ------------------------------------------------------------

CheckAllSheet::CheckAllSheet(exchange::subscriptions::SubscriptionScheduler &scheduler, QWidget *parent)
    : QDialog(parent), scheduler_(scheduler) {
    setWindowTitle(tr("Check All Subscriptions"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    log_ = new QTextEdit;
    log_->setReadOnly(true);
    layout->addWidget(log_);
    progress_ = new QProgressBar;
    progress_->setRange(0, 0);
    progress_->hide();
    layout->addWidget(progress_);
    button_ = new QPushButton(tr("OK"));
    layout->addWidget(button_, 0, Qt::AlignRight);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (scheduler_.closeAllSubscriptionCheck())
            accept();
    });
    resize(520, 360);
}

void CheckAllSheet::clear() { log_->clear(); }

void CheckAllSheet::append(const QString &text, Style style) {
    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(12);
    font.setBold(style != Style::Plain);
    format.setFont(font);
    if (style == Style::BoldWarning)
        format.setForeground(QColor(191, 0, 0));
    cursor.insertText(text, format);
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void CheckAllSheet::removeLastLine() {
    const QString text = log_->toPlainText();
    const qsizetype at = text.lastIndexOf(QLatin1Char('\n'));
    QTextCursor cursor(log_->document());
    cursor.setPosition(int(std::max<qsizetype>(at, 0)));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void CheckAllSheet::runEnded() {
    progress_->hide();
    button_->setText(tr("OK"));
}

void CheckAllSheet::runStarted() {
    progress_->show();
    button_->setText(tr("Stop"));
}

} // namespace editor
