#pragma once
// Subscribing to a published set, and the progress of a check of all
// subscriptions. Subscribing fetches the file once, asynchronously (Cancel
// stops it), checks its edition header and imports those very bytes; plain
// HTTP is refused unless the user allows it for this subscription.
#include "exchange/subscriptions/SubscriptionScheduler.h"
#include "model/AbbreviationSet.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMDataDownloader;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace editor {

// Whether the bytes start with a valid edition header: "EDITION", four
// digits N > 0, and N header bytes inside the data.
bool hasEditionHeader(const QByteArray &data);

class SubscribeSheet : public QDialog {
    Q_OBJECT
public:
    explicit SubscribeSheet(QWidget *parent = nullptr);
    ~SubscribeSheet() override;

    // Fills the address (own schemes rewritten) and clears the error. A
    // link whose own scheme stands for http ("quillmate://") shows as https
    // until the user ticks "Allow unencrypted download", which turns the
    // address into http, and a note says so. The box turns any https
    // address in the field into http, and back when it is cleared.
    void setURL(const QString& url);
    // Checks the address and starts the one download.
    void confirm();
    // Stops a running download and closes.
    void cancel();
    bool isDownloading() const { return static_cast<bool>(download_); }

    // Imports the downloaded published set as a new subscription; the new
    // set, or null with the reason when it could not be read.
    std::function<AbbreviationSetPtr(const QByteArray &data, const QString &url, QString *reason)>
        importPublished;

    QLineEdit* urlField() const { return url_; }
    QCheckBox* allowUnencrypted() const { return allowHttp_; }
    QLabel* errorField() const { return error_; }
    QLabel* noteField() const { return note_; }

Q_SIGNALS:
    void subscribed(AbbreviationSetPtr set);

private:
    void showError(const QString &text);
    void downloadEnded(bool transferred);
    void takePublishedData(const QByteArray &data);

    QLineEdit* url_ = nullptr;
    QCheckBox* allowHttp_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* note_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* subscribe_ = nullptr;
    std::shared_ptr<QMDataDownloader> download_;
    QString downloadURL_;
};

// The sheet of a check of all subscriptions: its log, a busy indicator and
// one button, "Stop" while the run lasts and "OK" afterwards.
class CheckAllSheet : public QDialog, public exchange::subscriptions::CheckAllLog {
    Q_OBJECT
public:
    CheckAllSheet(exchange::subscriptions::SubscriptionScheduler &scheduler, QWidget *parent = nullptr);

    void clear() override;
    void append(const QString &text, Style style) override;
    void removeLastLine() override;
    void runEnded() override;
    void runStarted() override;

    QTextEdit *logView() const { return log_; }
    QPushButton *button() const { return button_; }

private:
    exchange::subscriptions::SubscriptionScheduler &scheduler_;
    QTextEdit *log_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QPushButton *button_ = nullptr;
};

} // namespace editor
