#pragma once
// The first start over a legacy set folder: only this window is shown. It
// moves the legacy sets into the core once it has been painted, shows how
// that went, and on success presents what is new with a choice (unticked)
// whether to share crash and usage reports. Start stores the choice,
// starts a new copy of the program with "-migrationRelaunch" and quits. A
// failed migration shows its reason with Retry and Quit; the legacy files
// stay as they are and nothing is relaunched.
//
// The window is 600 × 600, has no close, minimise or maximise button, stays
// on top on every desktop, is left out of the taskbar and refuses to close
// other than through its buttons.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class LWDefaults;
class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace support {

struct MigrationResult {
    bool succeeded = false;
    qsizetype setCount = 0;
    qsizetype ruleCount = 0;
    QString error;  // why it failed
    // What the user should know of a migration that succeeded (sets of the
    // legacy folder that could not be read); shown in this window, which
    // floats above every other: a message box of its own would open behind
    // it and hold the Start button until found.
    QString note;
};

class MigrationWindow : public QWidget {
    Q_OBJECT
  public:
    enum class State { Migrating, Finished, Failed };
    using Migrate = std::function<MigrationResult()>;
    using Finished = std::function<void(bool shareFeedback)>;
    using Quit = std::function<void()>;

    static constexpr int windowSize = 600;
    static const QString relaunchArgument;  // "-migrationRelaunch"

    MigrationWindow(Migrate migrate, Finished finished, Quit quit, QWidget* parent = nullptr);
    ~MigrationWindow() override;

    State state() const { return state_; }
    bool shareFeedback() const;
    const MigrationResult& result() const { return result_; }

    void pressStart();
    void pressRetry();
    void pressQuit();

  Q_SIGNALS:
    void stateChanged(support::MigrationWindow::State state);

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void runMigration();
    void applyDesktopHints();

    Migrate migrate_;
    Finished finished_;
    Quit quit_;
    State state_ = State::Migrating;
    MigrationResult result_;
    bool migrationQueued_ = false;
    bool leaving_ = false;
    QStackedWidget* pages_ = nullptr;
    QCheckBox* share_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* errorText_ = nullptr;
};

// Whether this start must show only the migration window: a legacy set
// folder exists and the core has neither a set-up directory nor host data.
bool needsMigrationWindow(bool legacySetFolderExists, bool coreDirectorySetUp, bool coreHostDataExists);
bool needsMigrationWindow();

// The migration itself: starts the set list over the core once (its
// before-load step moves the legacy sets), counts what arrived and ends the
// set list again. Succeeds only when the migration marked itself complete.
MigrationResult runLegacyMigration();

// What Start does once the user chose: stores "shareInfoWithDevelopers",
// starts reporting and records the migration only on YES, starts the
// program again with the one argument "-migrationRelaunch" when it is an
// executable file, and quits whether or not that start worked.
struct MigrationFinish {
    LWDefaults* defaults = nullptr;
    std::function<void()> startCrashReporting;
    std::function<void()> recordMigrationReport;
    QString executable;
    std::function<bool(const QString& program, const QStringList& arguments)> launcher;
    std::function<void()> quit;
};
void finishMigration(bool shareFeedback, const MigrationFinish& finish);

}  // namespace support
