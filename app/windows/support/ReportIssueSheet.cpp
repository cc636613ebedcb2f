#include "windows/support/ReportIssueSheet.h"
#include "windows/support/ReportingServices.h"
#include <QDialog>

#include <QDesktopServices>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

#include "foundation/Logger.h"
#include "windows/support/HelpCentre.h"
#include "windows/support/ReportIssueView.h"

namespace support {

ReportPalette ReportPalette::forAppearance(bool dark) {
    ReportPalette p;
    if (dark) {
        p.primaryText = QColor::fromRgbF(0.95f, 0.95f, 0.95f);
        p.secondaryText = QColor::fromRgbF(0.706f, 0.737f, 0.769f);
        p.tertiaryText = QColor::fromRgbF(0.533f, 0.561f, 0.592f);
        p.cardFill = QColor::fromRgbF(0.145f, 0.145f, 0.157f);
        p.closeFill = QColor::fromRgbF(0.180f, 0.180f, 0.192f);
        p.hairline = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.09f);
    } else {
        p.primaryText = QColor::fromRgbF(0.110f, 0.173f, 0.227f);
        p.secondaryText = QColor::fromRgbF(0.290f, 0.337f, 0.380f);
        p.tertiaryText = QColor::fromRgbF(0.478f, 0.514f, 0.549f);
        p.cardFill = QColor::fromRgbF(0.945f, 0.953f, 0.965f);
        p.closeFill = QColor::fromRgbF(0.933f, 0.945f, 0.960f);
        p.hairline = QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.11f);
    }
    p.askBlue = QColor(0, 137, 252);
    p.bugAmber = QColor(255, 169, 40);
    return p;
}

bool ReportPalette::isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

namespace {

QLabel* styledLabel(const QString& text, qreal pixelSize, bool bold, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(qRound(pixelSize));
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

}  // namespace

ReportOptionCard::ReportOptionCard(const QString& title, const QString& description, const QString& pill,
                                   QColor accent, const ReportPalette& palette, QWidget* parent)
    : QWidget(parent), accent_(std::move(accent)), palette_(palette) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(13);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(styledLabel(title, 14, true, palette_.primaryText, this));
    texts->addWidget(styledLabel(description, 12, false, palette_.secondaryText, this));
    auto* pillLabel = styledLabel(pill, 10.5, true, accent_, this);
    pillLabel->setWordWrap(false);
    pillLabel->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1, %2, %3, 36); border-radius: 8px; "
                                            "padding: 2px 9px; }")
                                 .arg(accent_.red())
                                 .arg(accent_.green())
                                 .arg(accent_.blue()));
    auto* pillRow = new QHBoxLayout;
    pillRow->addWidget(pillLabel);
    pillRow->addStretch();
    texts->addSpacing(7);
    texts->addLayout(pillRow);
    row->addLayout(texts, 1);
    chevron_ = styledLabel(QStringLiteral("›"), 16, true, palette_.tertiaryText, this);
    row->addWidget(chevron_, 0, Qt::AlignTop);
    setAccessibleName(title);
}

QColor ReportOptionCard::borderColour() const {
    if (hovering_) {
        QColor colour = accent_;
        colour.setAlphaF(0.9f);
        return colour;
    }
    return palette_.hairline;
}

void ReportOptionCard::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    QPalette palette = chevron_->palette();
    palette.setColor(QPalette::WindowText, accent_);
    chevron_->setPalette(palette);
    update();
    QWidget::enterEvent(event);
}

void ReportOptionCard::leaveEvent(QEvent* event) {
    hovering_ = false;
    QPalette palette = chevron_->palette();
    palette.setColor(QPalette::WindowText, palette_.tertiaryText);
    chevron_->setPalette(palette);
    update();
    QWidget::leaveEvent(event);
}

void ReportOptionCard::mouseReleaseEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
    }
}

void ReportOptionCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ReportOptionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, palette_.cardFill);
    painter.setPen(QPen(borderColour(), 1));
    painter.drawPath(path);
}

ReportIssueSheet::ReportIssueSheet(ReportBuilder reportBuilder, QString userEmail, ReportingClient& client,
                                   Completion completion, QWidget* parent)
    : QWidget(parent),
      reportBuilder_(std::move(reportBuilder)),
      userEmail_(std::move(userEmail)),
      client_(client),
      completion_(std::move(completion)),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setObjectName(QStringLiteral("reportSheet"));
    setFixedWidth(sheetWidth);
    setMinimumHeight(480);
    const ReportPalette palette = ReportPalette::forAppearance(ReportPalette::isDark(this->palette()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    choice_ = new QWidget(pages_);
    choice_->setObjectName(QStringLiteral("reportChoicePage"));
    auto* choiceLayout = new QVBoxLayout(choice_);
    choiceLayout->setContentsMargins(0, 0, 0, 0);
    choiceLayout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 20, 24, 14);
    header->addWidget(styledLabel(tr("How can we help?"), 21, true, palette.primaryText, choice_));
    header->addStretch();
    auto* closeButton = new QPushButton(QStringLiteral("✕"), choice_);
    closeButton->setObjectName(QStringLiteral("reportChoiceClose"));
    closeButton->setFixedSize(28, 28);
    closeButton->setToolTip(tr("Close"));
    closeButton->setFlat(true);
    closeButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 7px; color: %2; }")
                                   .arg(palette.closeFill.name(QColor::HexArgb), palette.secondaryText.name()));
    connect(closeButton, &QPushButton::clicked, this, &ReportIssueSheet::closeSheet);
    header->addWidget(closeButton);
    choiceLayout->addLayout(header);

    auto* scroll = new QScrollArea(choice_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(22, 0, 22, 22);
    bodyLayout->setSpacing(0);
    bodyLayout->addWidget(styledLabel(tr("Find an answer in the help centre, ask us a question, or tell us "
                                         "about a problem."),
                                      13, false, palette.secondaryText, body));
    bodyLayout->addSpacing(16);
    auto* helpCard = new QPushButton(tr("Help Centre\nGuides and answers to common questions  →"), body);
    helpCard->setObjectName(QStringLiteral("reportHelpCentreCard"));
    helpCard->setMinimumHeight(78);
    helpCard->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; font-weight: bold; text-align: left; padding: 16px; border-radius: 13px; "
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgb(43, 155, 240), stop:1 rgb(10, 95, 166)); }"
        "QPushButton:hover { border: 2px solid rgba(0, 82, 150, 128); }"));
    connect(helpCard, &QPushButton::clicked, this, &ReportIssueSheet::openHelpCentre);
    // Its shadow grows while the pointer is over it.
    auto* shadow = new QGraphicsDropShadowEffect(helpCard);
    shadow->setColor(QColor::fromRgbF(0.0f, 0.32f, 0.59f, 0.5f));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 8);
    helpCard->setGraphicsEffect(shadow);
    helpCard->installEventFilter(this);
    bodyLayout->addWidget(helpCard);
    bodyLayout->addSpacing(18);
    auto* divider = new QHBoxLayout;
    divider->setSpacing(12);
    const auto hairline = [&palette, body] {
        auto* line = new QFrame(body);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(palette.hairline.name(QColor::HexArgb)));
        return line;
    };
    divider->addWidget(hairline(), 1);
    auto* dividerText = styledLabel(tr("Or contact us").toUpper(), 10.5, true, palette.tertiaryText, body);
    dividerText->setObjectName(QStringLiteral("reportDivider"));
    dividerText->setWordWrap(false);
    divider->addWidget(dividerText);
    divider->addWidget(hairline(), 1);
    bodyLayout->addLayout(divider);
    bodyLayout->addSpacing(14);
    auto* ask = new ReportOptionCard(tr("Ask a Question"), tr("Write to us about how to do something."),
                                     tr("Opens the help centre"), palette.askBlue, palette, body);
    ask->setObjectName(QStringLiteral("reportAskCard"));
    connect(ask, &ReportOptionCard::clicked, this, &ReportIssueSheet::askQuestion);
    auto* bug = new ReportOptionCard(tr("Report a Problem"),
                                     tr("Tell us what went wrong; you see everything before it is sent."),
                                     tr("Form with preview"), palette.bugAmber, palette, body);
    bug->setObjectName(QStringLiteral("reportBugCard"));
    connect(bug, &ReportOptionCard::clicked, this, &ReportIssueSheet::reportProblem);
    bodyLayout->addWidget(ask);
    bodyLayout->addSpacing(9);
    bodyLayout->addWidget(bug);
    openFailure_ = new QLabel(body);
    openFailure_->setObjectName(QStringLiteral("reportOpenFailure"));
    openFailure_->setWordWrap(true);
    openFailure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    openFailure_->hide();
    bodyLayout->addSpacing(12);
    bodyLayout->addWidget(openFailure_);
    bodyLayout->addStretch();
    scroll->setWidget(body);
    choiceLayout->addWidget(scroll);
    pages_->addWidget(choice_);
}

ReportIssueSheet::~ReportIssueSheet() = default;

bool ReportIssueSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        if (auto* card = qobject_cast<QWidget*>(watched)) {
            if (auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect())) {
                const bool hovering = event->type() == QEvent::Enter;
                shadow->setBlurRadius(hovering ? 16 : 12);
                shadow->setOffset(0, hovering ? 10 : 8);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReportIssueSheet::finish(bool value) {
    if (!completion_) {
        return;
    }
    // Once per sheet: the caller ends it on the first answer.
    Completion completion = std::exchange(completion_, nullptr);
    completion(value);
}

void ReportIssueSheet::openPage(const QString& path) {
    const QUrl url = HelpCentre::pageUrl(path);
    if (opener_ && opener_(url)) {
        openFailure_->hide();
        finish(true);
        return;
    }
    Logger::logWithLevel(Logger::Warning, "the browser could not be started for the help centre");
    openFailure_->setText(tr("The browser could not be started. The page is at %1").arg(url.toString()));
    openFailure_->show();
}

void ReportIssueSheet::openHelpCentre() { openPage(HelpCentre::startPath); }

void ReportIssueSheet::askQuestion() { openPage(HelpCentre::newRequestPath); }

void ReportIssueSheet::reportProblem() {
    if (form_ != nullptr) {
        return;
    }
    const QString report = reportBuilder_ ? reportBuilder_() : QString();
    form_ = new ReportIssueView(
        report, userEmail_, client_,
        [this](bool sent) {
            if (sent) {
                finish(true);
            } else {
                QMetaObject::invokeMethod(this, [this] { showChoice(); }, Qt::QueuedConnection);
            }
        },
        opener_, pages_);
    formPage_ = form_;
    pages_->addWidget(formPage_);
    pages_->setCurrentWidget(formPage_);
    step_ = Step::Bug;
}

void ReportIssueSheet::showChoice() {
    if (formPage_ != nullptr) {
        pages_->removeWidget(formPage_);
        formPage_->deleteLater();
        formPage_ = nullptr;
        form_ = nullptr;
    }
    pages_->setCurrentWidget(choice_);
    step_ = Step::Choice;
}

void ReportIssueSheet::closeSheet() { finish(false); }

QDialog* showReportIssueSheet(QWidget* parent, ReportIssueSheet::ReportBuilder reportBuilder) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("reportIssueSheet"));
    dialog->setWindowTitle(QObject::tr("Report a Problem"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new ReportIssueSheet(std::move(reportBuilder), QString(), applicationReportingClient(),
                                       [dialog](bool) { dialog->accept(); }, dialog);
    layout->addWidget(sheet);
    dialog->resize(ReportIssueSheet::sheetWidth, ReportIssueSheet::sheetHeight);
    dialog->open();
    return dialog;
}

}  // namespace support
