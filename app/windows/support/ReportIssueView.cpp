#include "windows/support/ReportIssueView.h"

#include <QFrame>

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "windows/support/HelpCentre.h"

namespace support {

namespace {

QLabel* heading(const QString& text, QWidget* parent, bool bold = true) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Reports are read, not answered: the orange box says where answers come
// from and how a report joins an existing ticket.
QFrame* ReportIssueView::noticeBox() {
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("reportNoTicketNotice"));
    box->setStyleSheet(QStringLiteral("QFrame#reportNoTicketNotice { background: rgba(255, 149, 0, 31);"
                                      " border: 1px solid rgba(255, 149, 0, 89); border-radius: 8px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    column->addWidget(heading(tr("This report does not open a support ticket"), box));
    auto* body = new QLabel(box);
    body->setTextFormat(Qt::MarkdownText);
    body->setWordWrap(true);
    body->setText(tr("We read every report, but we do not answer them. If you need an answer, "
                     "[ask us a question](%1) instead.")
                      .arg(HelpCentre::pageUrl(HelpCentre::newRequestPath).toString()));
    body->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(body, &QLabel::linkActivated, this, [this](const QString& link) {
        if (opener_) {
            opener_(QUrl(link));
        }
    });
    column->addWidget(body);
    auto* body2 = heading(tr("If you have a ticket already, enter its number above so that we can find "
                             "your report."),
                          box, false);
    body2->setWordWrap(true);
    column->addWidget(body2);
    return box;
}

ReportIssueView::ReportIssueView(QString diagnosticReport, QString userEmail, ReportingClient& client,
                                 Completion completion, UrlOpener opener, QWidget* parent)
    : QWidget(parent),
      form_(std::move(diagnosticReport), std::move(userEmail)),
      client_(client),
      completion_(std::move(completion)),
      opener_(std::move(opener)) {
    setObjectName(QStringLiteral("reportForm"));
    setMaximumWidth(formWidth);
    setAcceptDrops(true);
    chooser_ = [this] {
        return QFileDialog::getOpenFileNames(this, tr("Choose screenshots to attach"), QString(),
                                             tr("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff)"));
    };
    // The fields with what is sent are taller than the sheet: they scroll
    // instead of squeezing over each other, while Cancel and Send stay in
    // sight below them.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("reportFormPage"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* fields = new QWidget(scroll);
    fields->setObjectName(QStringLiteral("reportFields"));
    auto* layout = new QVBoxLayout(fields);
    layout->setContentsMargins(24, 24, 24, 8);
    layout->setSpacing(16);

    auto* title = heading(tr("Report a Problem"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addWidget(heading(tr("Describe what happened and what you expected instead."), this, false));
    auto* help = new QLabel(this);
    help->setObjectName(QStringLiteral("reportHelpLink"));
    help->setText(tr("Many answers are in the <a href=\"%1\">help centre</a>.")
                      .arg(HelpCentre::pageUrl(HelpCentre::startPath).toString().toHtmlEscaped()));
    help->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(help, &QLabel::linkActivated, this, [this](const QString& link) {
        if (opener_) {
            opener_(QUrl(link));
        }
    });
    layout->addWidget(help);

    if (form_.needsEmailField()) {
        layout->addWidget(heading(tr("Your e-mail address"), this));
        email_ = new QLineEdit(this);
        email_->setObjectName(QStringLiteral("reportEmail"));
        email_->setPlaceholderText(tr("So that we can answer you (optional)"));
        connect(email_, &QLineEdit::textChanged, this, [this](const QString& text) { form_.emailText = text; });
        layout->addWidget(email_);
    }

    message_ = new QPlainTextEdit(this);
    message_->setObjectName(QStringLiteral("reportMessage"));
    message_->setPlaceholderText(tr("What went wrong? Which steps lead to it?"));
    message_->setMinimumHeight(80);
    message_->setMaximumHeight(160);
    connect(message_, &QPlainTextEdit::textChanged, this, [this] {
        form_.messageText = message_->toPlainText();
        refresh();
    });
    layout->addWidget(message_);

    auto* ticketRow = new QHBoxLayout;
    ticketRow->addWidget(heading(tr("Support ticket"), this));
    ticketRow->addWidget(heading(tr("optional"), this, false));
    ticketRow->addStretch();
    layout->addLayout(ticketRow);
    ticket_ = new QLineEdit(this);
    ticket_->setObjectName(QStringLiteral("reportTicket"));
    ticket_->setPlaceholderText(tr("Ticket number, e.g. 12345"));
    connect(ticket_, &QLineEdit::textChanged, this, [this](const QString& text) {
        form_.ticketNumber = text;
        refreshPreview();
    });
    layout->addWidget(ticket_);
    layout->addWidget(noticeBox());

    // Screenshots: a drop zone while none is attached, else the list.
    screenshots_ = new QStackedWidget(this);
    auto* zone = new QPushButton(tr("Drop screenshots here or choose them…"), screenshots_);
    zone->setObjectName(QStringLiteral("reportDropZone"));
    zone->setMinimumHeight(60);
    zone->setStyleSheet(QStringLiteral("QPushButton { border: 1px dashed palette(mid); border-radius: 8px; }"));
    connect(zone, &QPushButton::clicked, this, &ReportIssueView::chooseScreenshots);
    screenshots_->addWidget(zone);
    auto* listPage = new QWidget(screenshots_);
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    screenshotList_ = new QListWidget(listPage);
    screenshotList_->setObjectName(QStringLiteral("reportScreenshotList"));
    screenshotList_->setMaximumHeight(90);
    screenshotList_->setTextElideMode(Qt::ElideMiddle);
    listLayout->addWidget(screenshotList_);
    auto* listButtons = new QHBoxLayout;
    auto* more = new QPushButton(tr("Choose…"), listPage);
    more->setObjectName(QStringLiteral("reportChooseMore"));
    connect(more, &QPushButton::clicked, this, &ReportIssueView::chooseScreenshots);
    auto* removeOne = new QPushButton(tr("Remove"), listPage);
    removeOne->setObjectName(QStringLiteral("reportRemoveScreenshot"));
    connect(removeOne, &QPushButton::clicked, this, [this] {
        if (QListWidgetItem* item = screenshotList_->currentItem()) {
            form_.removeAttachment(QUuid::fromString(item->data(Qt::UserRole).toString()));
            refresh();
        }
    });
    auto* removeAll = new QPushButton(tr("Remove All"), listPage);
    removeAll->setObjectName(QStringLiteral("reportRemoveAll"));
    connect(removeAll, &QPushButton::clicked, this, [this] {
        form_.removeAllAttachments();
        refresh();
    });
    listButtons->addWidget(more);
    listButtons->addWidget(removeOne);
    listButtons->addWidget(removeAll);
    listButtons->addStretch();
    listLayout->addLayout(listButtons);
    screenshots_->addWidget(listPage);
    layout->addWidget(screenshots_);

    // What will be sent, file by file.
    layout->addWidget(heading(tr("What will be sent"), this));
    includeReport_ = new QCheckBox(tr("Include the diagnostic report"), this);
    includeReport_->setObjectName(QStringLiteral("reportIncludeDiagnostics"));
    includeReport_->setChecked(form_.includeDiagnosticReport);
    connect(includeReport_, &QCheckBox::toggled, this, [this](bool on) {
        form_.includeDiagnosticReport = on;
        refreshPreview();
    });
    layout->addWidget(includeReport_);
    auto* previewRow = new QHBoxLayout;
    previewList_ = new QListWidget(this);
    previewList_->setObjectName(QStringLiteral("reportPreviewList"));
    previewList_->setFixedWidth(170);
    previewList_->setMaximumHeight(140);
    connect(previewList_, &QListWidget::currentRowChanged, this, &ReportIssueView::showPreviewOf);
    previewRow->addWidget(previewList_);
    previewPane_ = new QStackedWidget(this);
    previewText_ = new QPlainTextEdit(previewPane_);
    previewText_->setObjectName(QStringLiteral("reportPreviewText"));
    previewText_->setReadOnly(true);
    previewText_->setMaximumHeight(140);
    previewImage_ = new QLabel(previewPane_);
    previewImage_->setObjectName(QStringLiteral("reportPreviewImage"));
    previewImage_->setAlignment(Qt::AlignCenter);
    previewPane_->addWidget(previewText_);
    previewPane_->addWidget(previewImage_);
    previewRow->addWidget(previewPane_);
    layout->addLayout(previewRow);

    layout->addStretch();
    scroll->setWidget(fields);
    outer->addWidget(scroll, 1);

    // What Send answers (queued, or why not) stands right above the buttons,
    // outside the scrolling fields, so that it is in sight however far the
    // fields were scrolled.
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("reportStatus"));
    status_->setWordWrap(true);
    status_->hide();
    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(24, 8, 24, 0);
    statusRow->addWidget(status_);
    outer->addLayout(statusRow);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 12, 24, 24);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("reportCancel"));
    connect(cancelButton_, &QPushButton::clicked, this, &ReportIssueView::cancel);
    buttons->addWidget(cancelButton_);
    buttons->addStretch();
    sendButton_ = new QPushButton(tr("Send"), this);
    sendButton_->setObjectName(QStringLiteral("reportSend"));
    sendButton_->setDefault(true);
    connect(sendButton_, &QPushButton::clicked, this, &ReportIssueView::send);
    buttons->addWidget(sendButton_);
    outer->addLayout(buttons);
    refresh();
}

ReportIssueView::~ReportIssueView() = default;

bool ReportIssueView::sendEnabled() const { return sendButton_->isEnabled(); }

void ReportIssueView::refresh() {
    sendButton_->setEnabled(form_.canSend() && !sending_);
    screenshotList_->clear();
    for (const ImageAttachment& attachment : form_.attachments()) {
        auto* item = new QListWidgetItem(attachment.filename, screenshotList_);
        item->setData(Qt::UserRole, attachment.id.toString());
    }
    screenshots_->setCurrentIndex(form_.attachments().isEmpty() ? 0 : 1);
    refreshPreview();
}

void ReportIssueView::refreshPreview() {
    const int current = previewList_->currentRow();
    previewList_->clear();
    for (const ReportAttachment& attachment : form_.outgoingAttachments()) {
        previewList_->addItem(attachment.filename);
    }
    previewList_->setCurrentRow(previewList_->count() == 0 ? -1 : qBound(0, current, previewList_->count() - 1));
    showPreviewOf(previewList_->currentRow());
}

void ReportIssueView::showPreviewOf(int row) {
    const QList<ReportAttachment> attachments = form_.outgoingAttachments();
    if (row < 0 || row >= attachments.size()) {
        previewText_->setPlainText(tr("Only your description is sent."));
        previewPane_->setCurrentWidget(previewText_);
        return;
    }
    const ReportAttachment& attachment = attachments[row];
    if (attachment.contentType.startsWith(QLatin1String("image/"))) {
        const QImage image = QImage::fromData(attachment.data, "PNG");
        previewImage_->setPixmap(QPixmap::fromImage(image.scaled(300, 140, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        previewPane_->setCurrentWidget(previewImage_);
    } else {
        previewText_->setPlainText(QString::fromUtf8(attachment.data));
        previewPane_->setCurrentWidget(previewText_);
    }
}

void ReportIssueView::setMessage(const QString& text, bool error) {
    status_->setText(text);
    status_->setStyleSheet(error ? QStringLiteral("color: #c62828;") : QStringLiteral("color: #2e7d32;"));
    status_->setVisible(!text.isEmpty());
}

void ReportIssueView::addImageFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        if (const auto refused = form_.addImageFile(path)) {
            setMessage(*refused, true);
            break;
        }
    }
    refresh();
}

void ReportIssueView::addDroppedImage(const QImage& image) {
    if (const auto refused = form_.addImage(image, QStringLiteral("dropped-image.png"))) {
        setMessage(*refused, true);
    }
    refresh();
}

void ReportIssueView::chooseScreenshots() {
    if (chooser_ && !form_.isSent()) {
        addImageFiles(chooser_());
    }
}

void ReportIssueView::send() {
    if (!form_.canSend() || sending_) {
        return;
    }
    sending_ = true;
    setMessage(QString(), false);
    refresh();
    const auto error = form_.send(client_);
    sending_ = false;
    if (error) {
        setMessage(tr("The report could not be stored: %1").arg(error->reason), true);
        refresh();
        return;
    }
    setMessage(tr("Your report is queued. Thank you!"), false);
    refresh();
    // The sheet closes when the delay ends even when Cancel took the person
    // back to the choice page meanwhile and this form is gone: the timer
    // lives with the sheet's page stack, not with the form.
    QObject* keeper = parent() != nullptr ? parent() : this;
    QTimer::singleShot(closeDelayMs, keeper, [completion = completion_] {
        if (completion) {
            completion(true);
        }
    });
}

void ReportIssueView::cancel() {
    if (completion_) {
        completion_(false);
    }
}

void ReportIssueView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (form_.acceptsDrops() && !form_.isSent() && data != nullptr && (data->hasImage() || data->hasUrls())) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void ReportIssueView::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!form_.acceptsDrops() || data == nullptr) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (data->hasImage()) {
        addDroppedImage(qvariant_cast<QImage>(data->imageData()));
        return;
    }
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    addImageFiles(paths);
}

}  // namespace support
