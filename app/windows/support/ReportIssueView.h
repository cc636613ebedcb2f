#pragma once
// The problem-report form: description, e-mail address when none is known,
// an optional ticket number, screenshots (dropped while none is attached, or
// chosen), and a preview of every attachment as it will be sent, with a
// checkbox that leaves the diagnostic report out. Send hands the report to
// the reporting client (the outbox) and says it is queued; 1.5 seconds
// later the completion closes the sheet.
#include <QWidget>

#include <functional>
#include <memory>

#include "windows/support/ReportIssueForm.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace support {

class ReportIssueView : public QWidget {
    Q_OBJECT
  public:
    using Completion = std::function<void(bool sent)>;
    using FileChooser = std::function<QStringList()>;
    using UrlOpener = std::function<bool(const QUrl&)>;

    static constexpr int formWidth = 520;
    static constexpr int closeDelayMs = 1500;

    ReportIssueView(QString diagnosticReport, QString userEmail, ReportingClient& client, Completion completion,
                    UrlOpener opener, QWidget* parent = nullptr);
    ~ReportIssueView() override;

    ReportIssueForm& form() { return form_; }
    void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    // Adds images (as a drop or the file panel would); shows a limit's message.
    void addImageFiles(const QStringList& paths);
    void addDroppedImage(const QImage& image);
    void chooseScreenshots();
    void send();
    void cancel();
    bool sendEnabled() const;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    QFrame* noticeBox();
    void refresh();
    void refreshPreview();
    void showPreviewOf(int row);
    void setMessage(const QString& text, bool error);

    ReportIssueForm form_;
    ReportingClient& client_;
    Completion completion_;
    UrlOpener opener_;
    FileChooser chooser_;
    bool sending_ = false;
    QLineEdit* email_ = nullptr;
    QPlainTextEdit* message_ = nullptr;
    QLineEdit* ticket_ = nullptr;
    QStackedWidget* screenshots_ = nullptr;
    QListWidget* screenshotList_ = nullptr;
    QCheckBox* includeReport_ = nullptr;
    QListWidget* previewList_ = nullptr;
    QStackedWidget* previewPane_ = nullptr;
    QPlainTextEdit* previewText_ = nullptr;
    QLabel* previewImage_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace support
