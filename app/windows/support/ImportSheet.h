#pragma once
// The import sheet: the user drops files or folders on its zone, or clicks
// it and picks files or a folder; the sheet hands the paths to the import
// handler, shows a spinner meanwhile, and then closes, shows a summary of the
// imported sets, or lists the files that failed with their reasons. The
// run starts in a call queued after the importing screen is shown, so that
// screen is painted before the import begins; a handler that reads on
// another thread reports each placed file to the progress bar, and the
// screen's Cancel stops the run (the sheet then closes).
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include "exchange/ImportOutcome.h"

class QLabel;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace support {

// What the sheet calls to import: the set editor joins this to its import
// dispatch. The record counts what was imported and what failed.
class ImportHandler {
  public:
    using Progress = std::function<void(qsizetype placed, qsizetype total)>;
    using Finished = std::function<void(exchange::QMImportOutcome outcome)>;
    virtual ~ImportHandler() = default;
    virtual exchange::QMImportOutcome importFiles(const QStringList& paths) = 0;
    // Starts a run that ends with `finished` on the main thread; the
    // default imports at once, in this call.
    virtual void startImport(const QStringList& paths, Progress /*progress*/, Finished finished) {
        finished(importFiles(paths));
    }
    virtual void cancelImport() {}
};

// The extensions the open panel offers, in the set editor's order: the
// application's own set files, text and CSV files, and those of other text
// expanders.
QStringList importAllowedExtensions();

// The texts of the sheet, apart from the widgets so that they can be checked
// on their own.
namespace ImportTexts {
// The last path component for one path, else "Importing N files…".
QString importingLabel(const QStringList& paths);
QString abbreviationCount(std::int64_t count);  // "1 abbreviation", "2 abbreviations"
QString rulesPill(std::int64_t count);          // "1 rule", "0 rules"
QString doneTitle(const exchange::QMImportOutcome& outcome);
QString doneDescription(const exchange::QMImportOutcome& outcome);
// Empty when no rule arrived switched off.
QString switchedOffNote(const exchange::QMImportOutcome& outcome);
// The rules the import skipped, the first few by name, with the reason when
// one reason holds for all of them; empty when none was skipped.
QString skippedNote(const exchange::QMImportOutcome& outcome);
// How many skipped rules the note names before "and N more".
inline constexpr qsizetype skippedNamesShown = 5;
QString errorDescription(const exchange::QMImportOutcome& outcome);
// One line per failed file: its name and the reason.
QStringList failureLines(const exchange::QMImportOutcome& outcome);
}  // namespace ImportTexts

class ImportSnippetsView : public QWidget {
    Q_OBJECT
  public:
    enum class Step { Drop, Importing, Done, Error };
    // Asks the user for paths: files (folder false) or one folder (true);
    // an empty list when the user cancels.
    using PathChooser = std::function<QStringList(bool folder)>;

    static constexpr int sheetWidth = 560;
    static constexpr int maximumRowsHeight = 220;

    // The completion asks the caller to end the sheet; it runs inside a
    // button's or the import's handler, so the caller deletes the view later.
    ImportSnippetsView(QStringList allowedExtensions, ImportHandler& handler,
                       std::function<void()> completionHandler, QWidget* parent = nullptr);
    ~ImportSnippetsView() override;

    Step step() const { return step_; }
    // The run's label while importing or after it.
    QString runLabel() const { return runLabel_; }
    // The record shown by the summary or the error screen.
    const std::optional<exchange::QMImportOutcome>& outcome() const { return outcome_; }
    // The file named by the error screen (a one-path run), else empty.
    QString errorFileName() const { return errorFileName_; }

    // Starts a run; an empty list does nothing.
    void startImport(const QStringList& paths);
    // The paths of the local files among dropped URLs, in their order; others are passed over.
    void dropUrls(const QList<QUrl>& urls);
    void setPathChooser(PathChooser chooser) { chooser_ = std::move(chooser); }
    // The click on the drop zone: Files… or Folder… (a file dialog cannot offer both).
    void browse(bool folder);
    void tryAgain();

  Q_SIGNALS:
    void stepChanged(support::ImportSnippetsView::Step step);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void finishImport(const QStringList& paths);
    void showProgress(qsizetype placed, qsizetype total);
    void handleOutcome(exchange::QMImportOutcome outcome, bool singlePath);
    void setStep(Step step);
    void showDone();
    void showError();
    void complete();
    QStringList defaultChoose(bool folder);
    QWidget* makeDropPage();
    QWidget* makeImportingPage();
    QWidget* makeFooter(const QString& title, const QString& objectName, std::function<void()> action,
                        bool isDefault);
    void setDropTargeted(bool targeted);

    QStringList allowedExtensions_;
    ImportHandler& handler_;
    std::function<void()> completionHandler_;
    PathChooser chooser_;
    Step step_ = Step::Drop;
    QString runLabel_;
    QString errorFileName_;
    std::optional<exchange::QMImportOutcome> outcome_;
    std::optional<int> dropHeight_;
    bool dropTargeted_ = false;
    QStackedWidget* pages_ = nullptr;
    QWidget* dropPage_ = nullptr;
    QWidget* dropZone_ = nullptr;
    QWidget* importingPage_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QWidget* donePage_ = nullptr;
    QWidget* errorPage_ = nullptr;
};

}  // namespace support
