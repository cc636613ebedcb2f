// The problem-report form and its sheet: Send enablement, the e-mail and
// ticket rules, screenshot names and limits, what the client receives, the
// preview, and the choice page's completion and browser failures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "support/RecordingReportingClient.h"
#include "windows/support/HelpCentre.h"
#include "windows/support/ReportIssueForm.h"
#include "windows/support/ReportIssueSheet.h"
#include "windows/support/ReportIssueView.h"

using support::ReportIssueForm;
using support_test::RecordingReportingClient;

namespace {

QImage picture(int side = 8, QColor colour = Qt::red) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(ReportFormTest, SendNeedsAVisibleCharacter) {
    ReportIssueForm form("report", "");
    for (const char* blank : {"", "   ", "\n\t \n"}) {
        form.messageText = QString::fromUtf8(blank);
        EXPECT_FALSE(form.canSend()) << blank;
    }
    form.messageText = " x ";
    EXPECT_TRUE(form.canSend());
}

TEST(ReportFormTest, EMailComesFromThePresetElseTheFieldElseNone) {
    struct Case {
        const char* preset;
        const char* typed;
        const char* sent;
        bool fieldShown;
    };
    const Case cases[] = {{"known@example.com", "typed@example.com", "known@example.com", false},
                          {"", "typed@example.com", "typed@example.com", true},
                          {"", "", "", true}};
    for (const Case& c : cases) {
        ReportIssueForm form("r", QString::fromUtf8(c.preset));
        form.emailText = QString::fromUtf8(c.typed);
        form.messageText = "m";
        EXPECT_EQ(form.needsEmailField(), c.fieldShown) << c.preset;
        EXPECT_EQ(form.feedback("id").email, QString::fromUtf8(c.sent)) << c.preset;
    }
}

TEST(ReportFormTest, TicketIsTrimmedIntoItsTagAndTheFeedback) {
    ReportIssueForm form("r", "");
    form.messageText = "  It crashes\n";
    form.ticketNumber = "  4711 \n";
    EXPECT_EQ(form.event().tags, (QMap<QString, QString>{{"support_ticket", "4711"}}));
    EXPECT_EQ(form.feedbackMessage(), "Support ticket #4711\n\n  It crashes\n");
    form.ticketNumber = "  ";
    EXPECT_TRUE(form.event().tags.isEmpty());
    EXPECT_EQ(form.feedbackMessage(), "  It crashes\n");
}

TEST(ReportFormTest, ScreenshotsAreNamedByTheirCountAndPosition) {
    ReportIssueForm form("diag", "");
    ASSERT_FALSE(form.addImage(picture(), "mine.png"));
    QStringList names;
    for (const auto& attachment : form.outgoingAttachments()) {
        names << attachment.filename;
    }
    EXPECT_EQ(names, (QStringList{"diagnostic-report.txt", "screenshot.png"}));

    form.addImage(picture(8, Qt::green), "b.jpg");
    form.addImage(picture(8, Qt::blue), "c.gif");
    const QUuid middle = form.attachments()[1].id;
    names.clear();
    QStringList types;
    for (const auto& attachment : form.outgoingAttachments()) {
        names << attachment.filename;
        types << attachment.contentType;
    }
    EXPECT_EQ(names, (QStringList{"diagnostic-report.txt", "screenshot-1.png", "screenshot-2.png", "screenshot-3.png"}));
    EXPECT_EQ(types, (QStringList{"text/plain", "image/png", "image/png", "image/png"}));
    EXPECT_FALSE(form.acceptsDrops());

    form.removeAttachment(middle);
    ASSERT_EQ(form.attachments().size(), 2);
    EXPECT_EQ(form.attachments()[0].filename, "mine.png");
    EXPECT_EQ(form.attachments()[1].filename, "c.gif");
    EXPECT_TRUE(QImage::fromData(form.outgoingAttachments()[2].data, "PNG").pixelColor(0, 0) == QColor(Qt::blue));
    form.removeAllAttachments();
    EXPECT_TRUE(form.acceptsDrops());
}

TEST(ReportFormTest, ScreenshotLimitsAnswerAMessage) {
    ReportIssueForm form("r", "");
    for (int i = 0; i < ReportIssueForm::maximumScreenshots; ++i) {
        ASSERT_FALSE(form.addImage(picture(), "s.png"));
    }
    const auto refused = form.addImage(picture(), "one-too-many.png");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains("10 images")) << refused->toStdString();
    EXPECT_EQ(form.attachments().size(), ReportIssueForm::maximumScreenshots);

    QTemporaryDir folder;
    ReportIssueForm files("r", "");
    QFile big(folder.filePath("big.png"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.resize(ReportIssueForm::maximumScreenshotBytes + 1);
    big.close();
    EXPECT_TRUE(files.addImageFile(big.fileName()));
    // Not an image, or no file at all: skipped without a message.
    QFile text(folder.filePath("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    EXPECT_FALSE(files.addImageFile(text.fileName()));
    EXPECT_FALSE(files.addImageFile(folder.filePath("missing.png")));
    ASSERT_TRUE(picture().save(folder.filePath("real.jpg")));
    EXPECT_FALSE(files.addImageFile(folder.filePath("real.jpg")));
    ASSERT_EQ(files.attachments().size(), 1);
    EXPECT_EQ(files.attachments()[0].filename, "real.jpg");
    EXPECT_TRUE(files.attachments()[0].png.startsWith("\x89PNG"));
}

TEST(ReportFormTest, SendHandsOneEventAndOneLinkedFeedback) {
    RecordingReportingClient client;
    ReportIssueForm form("DiagFormat: 2\nRecent events:\n", "");
    form.messageText = "Expansion stops in the terminal";
    form.emailText = "me@example.com";
    form.ticketNumber = " 12 ";
    form.addImage(picture(), "a.png");
    ASSERT_FALSE(form.send(client));
    ASSERT_EQ(client.events.size(), 1);
    const support::ReportEvent& event = client.events.front();
    EXPECT_EQ(event.message, "User Issue Report");
    ASSERT_EQ(event.attachments.size(), 2);
    EXPECT_EQ(event.attachments[0].filename, "diagnostic-report.txt");
    EXPECT_EQ(event.attachments[0].data, QByteArray("DiagFormat: 2\nRecent events:\n"));
    EXPECT_EQ(event.attachments[1].filename, "screenshot.png");
    EXPECT_EQ(event.tags.value("support_ticket"), "12");
    ASSERT_EQ(client.feedback.size(), 1);
    EXPECT_EQ(client.feedback.front().eventId, "event-1");
    EXPECT_EQ(client.feedback.front().email, "me@example.com");
    EXPECT_EQ(client.feedback.front().message, "Support ticket #12\n\nExpansion stops in the terminal");
    EXPECT_FALSE(client.feedback.front().source.isEmpty());
    EXPECT_FALSE(form.canSend());

    // A second report without a ticket carries no tag of the first.
    ReportIssueForm second("d", "");
    second.messageText = "again";
    second.includeDiagnosticReport = false;
    ASSERT_FALSE(second.send(client));
    EXPECT_TRUE(client.events[1].tags.isEmpty());
    EXPECT_TRUE(client.events[1].attachments.isEmpty());
}

TEST(ReportFormTest, AClientFailureIsShownAndTheFormStaysEditable) {
    RecordingReportingClient client;
    client.failEventWith = "disk full";
    ReportIssueForm form("d", "");
    form.messageText = "text";
    const auto error = form.send(client);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "ReportIssue");
    EXPECT_EQ(error->code, 1);
    EXPECT_EQ(error->reason, "disk full");
    EXPECT_TRUE(form.canSend());
    EXPECT_TRUE(client.feedback.isEmpty());
}

TEST(ReportFormViewTest, PreviewShowsWhatIsSentAndTheCheckboxLeavesTheReportOut) {
    RecordingReportingClient client;
    int completed = 0;
    support::ReportIssueView view("DiagFormat: 2\nScript paths:\n/home/u/bin/x\n", "", client,
                                  [&](bool sent) { completed += sent ? 1 : 100; }, nullptr);
    view.show();
    auto* send = view.findChild<QPushButton*>("reportSend");
    EXPECT_FALSE(send->isEnabled());
    view.findChild<QPlainTextEdit*>("reportMessage")->setPlainText("   ");
    EXPECT_FALSE(send->isEnabled());
    view.findChild<QPlainTextEdit*>("reportMessage")->setPlainText("It broke");
    EXPECT_TRUE(send->isEnabled());
    ASSERT_NE(view.findChild<QLineEdit*>("reportEmail"), nullptr);

    auto* preview = view.findChild<QListWidget*>("reportPreviewList");
    ASSERT_EQ(preview->count(), 1);
    EXPECT_EQ(preview->item(0)->text(), "diagnostic-report.txt");
    EXPECT_TRUE(view.findChild<QPlainTextEdit*>("reportPreviewText")->toPlainText().contains("Script paths:"));
    view.addDroppedImage(picture());
    ASSERT_EQ(preview->count(), 2);
    EXPECT_EQ(preview->item(1)->text(), "screenshot.png");
    EXPECT_EQ(view.findChild<QListWidget*>("reportScreenshotList")->item(0)->text(), "dropped-image.png");

    view.findChild<QCheckBox*>("reportIncludeDiagnostics")->setChecked(false);
    ASSERT_EQ(preview->count(), 1);
    EXPECT_EQ(preview->item(0)->text(), "screenshot.png");

    send->click();
    ASSERT_EQ(client.events.size(), 1);
    ASSERT_EQ(client.events[0].attachments.size(), 1);
    EXPECT_EQ(client.events[0].attachments[0].filename, "screenshot.png");
    EXPECT_TRUE(view.findChild<QLabel*>("reportStatus")->text().contains("queued"));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(completed, 0);
    QTRY_COMPARE_WITH_TIMEOUT(completed, 1, 4000);
}

TEST(ReportFormViewTest, APresetAddressHidesTheField) {
    RecordingReportingClient client;
    support::ReportIssueView view("d", "known@example.com", client, nullptr, nullptr);
    EXPECT_EQ(view.findChild<QLineEdit*>("reportEmail"), nullptr);
}

class ReportSheetTest : public ::testing::Test {
  protected:
    RecordingReportingClient client;
    QList<bool> completions;
    QList<QUrl> opened;
    bool browserWorks = true;
    int reportsBuilt = 0;
    std::unique_ptr<support::ReportIssueSheet> sheet;

    void SetUp() override {
        sheet = std::make_unique<support::ReportIssueSheet>(
            [this] {
                ++reportsBuilt;
                return QStringLiteral("DiagFormat: 2");
            },
            QString(), client, [this](bool value) { completions << value; });
        sheet->setUrlOpener([this](const QUrl& url) {
            opened << url;
            return browserWorks;
        });
        sheet->show();
    }
};

TEST_F(ReportSheetTest, CloseAnswersFalseOnceAndOpeningStartsNothing) {
    EXPECT_EQ(reportsBuilt, 0);
    EXPECT_TRUE(client.events.isEmpty());
    sheet->findChild<QPushButton*>("reportChoiceClose")->click();
    sheet->findChild<QPushButton*>("reportChoiceClose")->click();
    EXPECT_EQ(completions, (QList<bool>{false}));
    EXPECT_EQ(sheet->form(), nullptr);
}

TEST_F(ReportSheetTest, HelpPagesOpenInTheBrowserAndAFailureKeepsTheSheetOpen) {
    sheet->askQuestion();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_EQ(opened[0].path(), "/hc/requests/new");
    EXPECT_EQ(completions, (QList<bool>{true}));

    SetUp();
    completions.clear();
    browserWorks = false;
    sheet->openHelpCentre();
    EXPECT_EQ(opened.last().path(), "/hc");
    EXPECT_TRUE(completions.isEmpty());
    auto* failure = sheet->findChild<QLabel*>("reportOpenFailure");
    EXPECT_TRUE(failure->isVisibleTo(sheet.get()));
    EXPECT_TRUE(failure->text().contains(support::HelpCentre::pageUrl("/hc").toString()));
}

TEST_F(ReportSheetTest, CancellingTheFormReturnsToAFreshChoice) {
    sheet->reportProblem();
    ASSERT_NE(sheet->form(), nullptr);
    EXPECT_EQ(sheet->step(), support::ReportIssueSheet::Step::Bug);
    EXPECT_EQ(reportsBuilt, 1);
    sheet->form()->form().messageText = "draft";
    sheet->form()->cancel();
    QApplication::processEvents();
    EXPECT_EQ(sheet->step(), support::ReportIssueSheet::Step::Choice);
    EXPECT_TRUE(completions.isEmpty());
    sheet->reportProblem();
    EXPECT_TRUE(sheet->form()->form().messageText.isEmpty());
    EXPECT_EQ(sheet->findChild<QLabel*>("reportDivider")->text(), "OR CONTACT US");
}

TEST(ReportPaletteTest, DarkAndLightVariants) {
    const auto dark = support::ReportPalette::forAppearance(true);
    const auto light = support::ReportPalette::forAppearance(false);
    EXPECT_NEAR(dark.cardFill.redF(), 0.145, 0.01);
    EXPECT_NEAR(light.cardFill.redF(), 0.945, 0.01);
    EXPECT_EQ(dark.askBlue, light.askBlue);
    EXPECT_EQ(light.bugAmber, QColor(255, 169, 40));
}

}  // namespace

namespace {

TEST(ReportOptionCardTest, HoverTakesTheAccentAtOnce) {
    const auto palette = support::ReportPalette::forAppearance(false);
    support::ReportOptionCard card("Ask", "Write to us", "Pill", palette.askBlue, palette);
    card.show();
    EXPECT_EQ(card.borderColour(), palette.hairline);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&card, &enter);
    EXPECT_TRUE(card.isHovering());
    EXPECT_EQ(card.borderColour().rgb(), palette.askBlue.rgb());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&card, &leave);
    EXPECT_EQ(card.borderColour(), palette.hairline);
    int clicks = 0;
    QObject::connect(&card, &support::ReportOptionCard::clicked, [&] { ++clicks; });
    QTest::mouseClick(&card, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

}  // namespace

namespace {

TEST(ReportHelpCardTest, ItsShadowGrowsWhileHovered) {
    RecordingReportingClient client;
    support::ReportIssueSheet sheet(nullptr, QString(), client, nullptr);
    auto* card = sheet.findChild<QPushButton*>("reportHelpCentreCard");
    ASSERT_NE(card, nullptr);
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->blurRadius(), 12);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(card, &enter);
    EXPECT_EQ(shadow->blurRadius(), 16);
    EXPECT_EQ(shadow->offset(), QPointF(0, 10));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card, &leave);
    EXPECT_EQ(shadow->offset(), QPointF(0, 8));
}

}  // namespace

namespace {

// The sheet as the set editor shows it: its content size, the form's fields
// that scroll instead of squeezing with Cancel and Send in sight below them,
// the no-ticket notice, and no field of the form laid over another.
TEST(ReportSheetWindow, ContentSizeNoticeAndNothingOverlaps) {
    QWidget editor;
    editor.resize(1000, 700);
    editor.show();
    QDialog* dialog = support::showReportIssueSheet(&editor, [] { return QStringLiteral("report"); });
    ASSERT_NE(dialog, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(dialog->size(), QSize(520, 660));
    auto* sheet = dialog->findChild<support::ReportIssueSheet*>();
    ASSERT_NE(sheet, nullptr);
    sheet->reportProblem();
    QApplication::processEvents();
    EXPECT_EQ(dialog->grab().size(), QSize(520, 660));
    support::ReportIssueView* form = sheet->form();
    ASSERT_NE(form, nullptr);
    auto* page = dialog->findChild<QWidget*>("reportFormPage");
    ASSERT_NE(page, nullptr);
    auto* fields = form->findChild<QWidget*>("reportFields");
    ASSERT_NE(fields, nullptr);
    EXPECT_LE(fields->width(), page->width());
    for (const char* name : {"reportCancel", "reportSend"}) {
        auto* button = form->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        const QRect inSheet(button->mapTo(dialog, QPoint(0, 0)), button->size());
        EXPECT_TRUE(dialog->rect().contains(inSheet)) << name;
        EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect()) << name;
    }

    auto* notice = form->findChild<QWidget*>("reportNoTicketNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisibleTo(form));
    EXPECT_GE(notice->findChildren<QLabel*>().size(), 3);

    // The form's rows, top to bottom, each below the one before.
    QLayout* rows = fields->layout();
    int previousBottom = -1;
    for (int index = 0; index < rows->count(); ++index) {
        QLayoutItem* item = rows->itemAt(index);
        const QRect row = item->geometry();
        if (row.height() == 0 || (item->widget() != nullptr && !item->widget()->isVisibleTo(form))) {
            continue;
        }
        EXPECT_GT(row.top(), previousBottom) << "row " << index;
        EXPECT_LE(row.right(), fields->width()) << "row " << index;
        previousBottom = row.bottom();
    }
    QLabel* ticketLabel = nullptr;
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (label->text() == "Support ticket") {
            ticketLabel = label;
        }
    }
    ASSERT_NE(ticketLabel, nullptr);
    auto* message = form->findChild<QWidget*>("reportMessage");
    EXPECT_GT(ticketLabel->mapTo(form, QPoint(0, 0)).y(), message->geometry().bottom());
    dialog->reject();
}

// After Send the queued line stands above the buttons, in sight without
// scrolling, and Cancel stays usable: it takes the person back to the
// choice page, and the sheet still closes when the delay ends.
TEST(ReportSheetWindow, TheQueuedLineIsInSightAboveTheButtonsAndCancelStaysUsable) {
    RecordingReportingClient client;
    QList<bool> completions;
    QWidget window;
    window.resize(support::ReportIssueSheet::sheetWidth, support::ReportIssueSheet::sheetHeight);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sheet = new support::ReportIssueSheet(
        [] { return QStringLiteral("DiagFormat: 2\n").repeated(300); }, QString(), client,
        [&](bool sent) { completions << sent; }, &window);
    layout->addWidget(sheet);
    window.show();
    sheet->reportProblem();
    QApplication::processEvents();
    support::ReportIssueView* form = sheet->form();
    ASSERT_NE(form, nullptr);
    form->findChild<QPlainTextEdit*>("reportMessage")->setPlainText("It broke");
    auto* send = form->findChild<QPushButton*>("reportSend");
    auto* cancel = form->findChild<QPushButton*>("reportCancel");
    send->click();
    QApplication::processEvents();
    ASSERT_EQ(client.events.size(), 1);

    auto* status = form->findChild<QLabel*>("reportStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().contains("queued"));
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->visibleRegion().boundingRect(), status->rect());
    const int statusBottom = status->mapTo(&window, QPoint(0, status->height())).y();
    EXPECT_LE(statusBottom, cancel->mapTo(&window, QPoint(0, 0)).y());
    EXPECT_LE(statusBottom, send->mapTo(&window, QPoint(0, 0)).y());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());

    cancel->click();
    QApplication::processEvents();
    EXPECT_EQ(sheet->step(), support::ReportIssueSheet::Step::Choice);
    EXPECT_TRUE(completions.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(completions, QList<bool>{true}, 4000);
}

}  // namespace
