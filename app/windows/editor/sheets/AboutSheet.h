#pragma once
// The about sheet: the version, a button to the statistics and one to the
// problem-report form. Closing it with Alt held copies the diagnostic report
// to the clipboard as plain text instead; a button of its own does the same,
// since window managers take Alt with a mouse press for moving windows. The report is never sent from
// here: the problem-report form shows it whole and sends nothing without
// the user's consent.
#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace editor::sheets {

class AboutSheet final : public QDialog {
    Q_OBJECT
  public:
    struct Services {
        QString version;
        int buildNumber = 0;
        std::function<void()> openStatistics;
        std::function<void()> reportIssue;  // the problem-report form; empty: not available yet
        std::function<QString()> buildReport;
    };

    explicit AboutSheet(Services services, QWidget* parent = nullptr);

    QLabel* versionField() const { return version_; }
    QPushButton* statisticsButton() const { return statistics_; }
    QPushButton* reportButton() const { return report_; }
    QPushButton* copyReportButton() const { return copyReport_; }
    QPushButton* closeButton() const { return close_; }
    // The close button's action: with Alt held the report goes to the
    // clipboard first.
    void closeSheet(bool altHeld);
    // Closes the sheet and puts the diagnostic report on the clipboard as
    // plain text.
    void copyDiagnosticsReport();

  private:
    Services services_;
    QLabel* version_ = nullptr;
    QPushButton* statistics_ = nullptr;
    QPushButton* report_ = nullptr;
    QPushButton* copyReport_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace editor::sheets
