#pragma once
// The problem-report sheet: a choice page (help centre, ask a question,
// report a problem) and, for the third, the report form in the same sheet.
// The first two open the browser and end the sheet; when the browser cannot
// be started the sheet stays open and shows the address instead. Opening
// the sheet starts no reporting of its own: only Send stores one report.
#include <QColor>
#include <QWidget>

#include <functional>

#include "windows/support/ReportingClient.h"

class QDialog;
class QLabel;
class QStackedWidget;

namespace support {

class ReportIssueView;

// The choice page's colours, light or dark after the window's palette.
struct ReportPalette {
    QColor primaryText;
    QColor secondaryText;
    QColor tertiaryText;
    QColor cardFill;
    QColor closeFill;
    QColor hairline;
    QColor askBlue;
    QColor bugAmber;
    static ReportPalette forAppearance(bool dark);
    static bool isDark(const QPalette& palette);
};

// One card of the choice page: hovering colours its border and chevron.
class ReportOptionCard : public QWidget {
    Q_OBJECT
  public:
    ReportOptionCard(const QString& title, const QString& description, const QString& pill, QColor accent,
                     const ReportPalette& palette, QWidget* parent = nullptr);
    bool isHovering() const { return hovering_; }
    QColor borderColour() const;

  Q_SIGNALS:
    void clicked();

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor accent_;
    ReportPalette palette_;
    bool hovering_ = false;
    QLabel* chevron_ = nullptr;
};

class ReportIssueSheet : public QWidget {
    Q_OBJECT
  public:
    using ReportBuilder = std::function<QString()>;
    using Completion = std::function<void(bool)>;
    using UrlOpener = std::function<bool(const QUrl&)>;
    enum class Step { Choice, Bug };

    static constexpr int sheetWidth = 520;
    static constexpr int sheetHeight = 660;

    // The report builder runs each time the form opens; the client receives
    // the report on Send. The opener defaults to the desktop's browser. The
    // completion runs at most once, from inside a button's handler: the
    // caller ends the sheet there and deletes it later (deleteLater).
    ReportIssueSheet(ReportBuilder reportBuilder, QString userEmail, ReportingClient& client, Completion completion,
                     QWidget* parent = nullptr);
    ~ReportIssueSheet() override;

    void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }
    Step step() const { return step_; }
    ReportIssueView* form() const { return form_; }

    void openHelpCentre();
    void askQuestion();
    void reportProblem();
    void closeSheet();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void openPage(const QString& path);
    void showChoice();
    void finish(bool value);

    ReportBuilder reportBuilder_;
    QString userEmail_;
    ReportingClient& client_;
    Completion completion_;
    UrlOpener opener_;
    Step step_ = Step::Choice;
    QStackedWidget* pages_ = nullptr;
    QWidget* choice_ = nullptr;
    QLabel* openFailure_ = nullptr;
    ReportIssueView* form_ = nullptr;
    QWidget* formPage_ = nullptr;  // scrolls the form where it is taller than the sheet
};

// Shows the sheet window-modal on `parent` with the application's reporting
// client, at the sheet's content size; the sheet goes away when it ends
// (Escape ends it too). Answers the sheet's window.
QDialog* showReportIssueSheet(QWidget* parent, ReportIssueSheet::ReportBuilder reportBuilder);

}  // namespace support
