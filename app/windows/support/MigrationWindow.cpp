#include "windows/support/MigrationWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "model/migration/LegacySetMigration.h"
#include "model/setlist/SetListStartup.h"
#include "model/storage/QMCore.h"
#include "windows/support/DesktopHintsX11.h"

namespace support {

const QString MigrationWindow::relaunchArgument = QStringLiteral("-migrationRelaunch");

namespace {

QLabel* text(const QString& content, qreal scale, bool bold, QWidget* parent, const QString& objectName = {}) {
    auto* label = new QLabel(content, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    label->setWordWrap(true);
    if (!objectName.isEmpty()) {
        label->setObjectName(objectName);
    }
    return label;
}

}  // namespace

MigrationWindow::MigrationWindow(Migrate migrate, Finished finished, Quit quit, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      migrate_(std::move(migrate)),
      finished_(std::move(finished)),
      quit_(std::move(quit)) {
    setObjectName(QStringLiteral("migrationWindow"));
    setWindowTitle(tr("Quillmate"));
    setFixedSize(windowSize, windowSize);
    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    // Migrating.
    auto* starting = new QWidget(pages_);
    auto* startingLayout = new QVBoxLayout(starting);
    startingLayout->addStretch();
    auto* spinner = new QProgressBar(starting);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(200);
    auto* spinnerRow = new QHBoxLayout;
    spinnerRow->addStretch();
    spinnerRow->addWidget(spinner);
    spinnerRow->addStretch();
    startingLayout->addLayout(spinnerRow);
    startingLayout->addSpacing(20);
    auto* startingTitle = text(tr("Moving your sets…"), 1.6, true, starting, QStringLiteral("migrationStartingTitle"));
    startingTitle->setAlignment(Qt::AlignCenter);
    startingLayout->addWidget(startingTitle);
    startingLayout->addSpacing(10);
    auto* startingSubtitle = text(tr("Quillmate keeps your sets in a new store now. Your old set folder stays "
                                     "as it is."),
                                  1.0, false, starting);
    startingSubtitle->setAlignment(Qt::AlignCenter);
    startingLayout->addWidget(startingSubtitle);
    startingLayout->addStretch();
    pages_->addWidget(starting);

    // Finished.
    auto* done = new QWidget(pages_);
    done->setObjectName(QStringLiteral("migrationFinishedPage"));
    auto* doneLayout = new QVBoxLayout(done);
    doneLayout->setSpacing(14);
    auto* title = text(tr("✨  Welcome to the new Quillmate"), 1.6, true, done);
    title->setAlignment(Qt::AlignCenter);
    doneLayout->addWidget(title);
    summary_ = text(QString(), 1.0, false, done, QStringLiteral("migrationSummary"));
    summary_->setAlignment(Qt::AlignCenter);
    doneLayout->addWidget(summary_);
    doneLayout->addWidget(text(tr("What is new:"), 1.1, true, done));
    const QStringList features{
        tr("Your sets live in a new store that keeps every change safe."),
        tr("A redesigned set editor."),
        tr("Sync your sets between computers through a folder you choose."),
        tr("Import sets from CSV files and from other text expanders."),
        tr("Shows its status in the system tray of your desktop.")};
    for (const QString& feature : features) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* bullet = text(QStringLiteral("•"), 1.2, true, done);
        bullet->setFixedWidth(22);
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(text(feature, 1.0, false, done), 1);
        doneLayout->addLayout(row);
    }
    doneLayout->addSpacing(6);
    auto* start = new QPushButton(tr("Start Quillmate"), done);
    startButton_ = start;
    start->setObjectName(QStringLiteral("migrationStart"));
    start->setDefault(true);
    start->setMinimumHeight(36);
    connect(start, &QPushButton::clicked, this, &MigrationWindow::pressStart);
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    connect(returnKey, &QShortcut::activated, this, [this] {
        if (state_ == State::Finished) {
            pressStart();
        }
    });
    doneLayout->addWidget(start);
    doneLayout->addSpacing(20);
    auto* shareBox = new QFrame(done);
    shareBox->setFrameShape(QFrame::StyledPanel);
    auto* shareLayout = new QVBoxLayout(shareBox);
    share_ = new QCheckBox(tr("Share crash and usage reports with the developers"), shareBox);
    share_->setObjectName(QStringLiteral("migrationShareFeedback"));
    share_->setChecked(false);
    shareLayout->addWidget(share_);
    shareLayout->addWidget(text(tr("Reports hold no text you type. You can change this later in the settings."),
                                0.9, false, shareBox));
    doneLayout->addWidget(shareBox);
    doneLayout->addStretch();
    pages_->addWidget(done);

    // Failed.
    auto* failed = new QWidget(pages_);
    failed->setObjectName(QStringLiteral("migrationFailedPage"));
    auto* failedLayout = new QVBoxLayout(failed);
    failedLayout->addStretch();
    auto* failedTitle = text(tr("Your sets could not be moved"), 1.6, true, failed);
    failedTitle->setAlignment(Qt::AlignCenter);
    failedLayout->addWidget(failedTitle);
    errorText_ = text(QString(), 1.0, false, failed, QStringLiteral("migrationError"));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failedLayout->addWidget(errorText_);
    failedLayout->addWidget(text(tr("Your old set folder was not changed. Try again, or quit and start Quillmate "
                                    "later."),
                                 1.0, false, failed));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* quitButton = new QPushButton(tr("Quit"), failed);
    quitButton->setObjectName(QStringLiteral("migrationQuit"));
    connect(quitButton, &QPushButton::clicked, this, &MigrationWindow::pressQuit);
    auto* retry = new QPushButton(tr("Retry"), failed);
    retry->setObjectName(QStringLiteral("migrationRetry"));
    retry->setDefault(true);
    connect(retry, &QPushButton::clicked, this, &MigrationWindow::pressRetry);
    buttons->addWidget(quitButton);
    buttons->addWidget(retry);
    buttons->addStretch();
    failedLayout->addLayout(buttons);
    failedLayout->addStretch();
    pages_->addWidget(failed);

    setStickyAboveUnlistedBeforeShow(this);
}

MigrationWindow::~MigrationWindow() = default;

bool MigrationWindow::shareFeedback() const { return share_->isChecked(); }

void MigrationWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    requestStickyAboveUnlisted(this);
}

void MigrationWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // After the first paint, so the user sees what is happening while the
    // migration keeps the main thread busy.
    if (!migrationQueued_ && state_ == State::Migrating) {
        migrationQueued_ = true;
        QTimer::singleShot(0, this, &MigrationWindow::runMigration);
    }
}

void MigrationWindow::runMigration() {
    result_ = migrate_ ? migrate_() : MigrationResult{false, 0, 0, tr("nothing to run"), {}};
    if (result_.succeeded) {
        Logger::logWithLevel(Logger::Info, "migration finished: %@ sets, %@ rules", result_.setCount, result_.ruleCount);
        const QString sets = result_.setCount == 1 ? tr("1 set") : tr("%1 sets").arg(result_.setCount);
        const QString rules =
            result_.ruleCount == 1 ? tr("1 abbreviation") : tr("%1 abbreviations").arg(result_.ruleCount);
        const QString moved = tr("%1 with %2 moved into the new store.").arg(sets, rules);
        summary_->setText(result_.note.isEmpty() ? moved : moved + QStringLiteral("\n\n") + result_.note);
        state_ = State::Finished;
        pages_->setCurrentIndex(1);
        // Space or Return starts at once.
        startButton_->setFocus();
    } else {
        Logger::logWithLevel(Logger::Error, "migration failed: %@", result_.error);
        errorText_->setText(result_.error);
        state_ = State::Failed;
        pages_->setCurrentIndex(2);
    }
    Q_EMIT stateChanged(state_);
}

void MigrationWindow::pressStart() {
    if (state_ != State::Finished || leaving_) {
        return;
    }
    leaving_ = true;
    if (finished_) {
        finished_(shareFeedback());
    }
}

void MigrationWindow::pressRetry() {
    if (state_ != State::Failed) {
        return;
    }
    state_ = State::Migrating;
    pages_->setCurrentIndex(0);
    Q_EMIT stateChanged(state_);
    migrationQueued_ = false;
    update();
}

void MigrationWindow::pressQuit() {
    if (state_ != State::Failed || leaving_) {
        return;
    }
    leaving_ = true;
    if (quit_) {
        quit_();
    }
}

void MigrationWindow::closeEvent(QCloseEvent* event) {
    // Only Start or Quit end this window.
    if (leaving_) {
        event->accept();
        return;
    }
    event->ignore();
}

bool needsMigrationWindow(bool legacySetFolderExists, bool coreDirectorySetUp, bool coreHostDataExists) {
    return legacySetFolderExists && !coreDirectorySetUp && !coreHostDataExists;
}

bool needsMigrationWindow() {
    // The cheap answers first: whether the core's directory is set up opens
    // its database on the main thread, before the start reads it beside the
    // event loop (a large, damaged or locked file holds it there); with no
    // legacy folder, or a host's data in place, nothing asks.
    if (LegacySetMigration::legacySetsFolderPath().isEmpty() || QMCore::hasExistingCoreHostData()) {
        return false;
    }
    return needsMigrationWindow(true, QMCore::isLocalCoreDirectorySetUp(), false);
}

MigrationResult runLegacyMigration() {
    auto failure = std::make_shared<QString>();
    LegacySetMigration::setFailureReporter([failure](const QString& error) { *failure = error; });
    // Told in this window: the program's own reporter opens a modal message
    // box, which would sit behind this floating window and take every click
    // of the Start button until the user found it.
    auto unreadable = std::make_shared<QString>();
    LegacySetMigration::setUnreadableSetsReporter(
        [unreadable](const QList<LegacySetMigration::UnreadableSet>& sets) {
            *unreadable = LegacySetMigration::unreadableSetsMessage(sets);
        });
    SetListStartup::Options options;
    options.createDefaults = false;
    const SetListStartup::Outcome outcome = SetListStartup::start(options);
    MigrationResult result;
    LegacySetMigration::Environment environment;
    environment.coreDirectory = QMCore::getLocalCoreDirectory();
    if (!outcome.coreReady) {
        result.error = QObject::tr("The folder %1 cannot be used.").arg(environment.coreDirectory);
    } else if (!failure->isEmpty()) {
        result.error = *failure;
    } else if (!outcome.problem.isEmpty()) {
        result.error = outcome.problem;
    } else if (!LegacySetMigration::isDone(environment)) {
        result.error = QObject::tr("Not every set arrived in the new store.");
    } else {
        result.succeeded = true;
        result.note = *unreadable;
        if (SetStorage* storage = SetListStartup::storage()) {
            for (const AbbreviationSetPtr& set : storage->setsWithHeaders()) {
                if (!set->isHeader()) {
                    ++result.setCount;
                    result.ruleCount += set->list().size();
                }
            }
        }
    }
    if (SetListStartup::storage() != nullptr && !SetListStartup::quit()) {
        result.succeeded = false;
        result.error = QObject::tr("The moved sets could not be saved.");
    }
    return result;
}

void finishMigration(bool shareFeedback, const MigrationFinish& finish) {
    if (finish.defaults != nullptr) {
        finish.defaults->setBoolForKey(shareFeedback, QStringLiteral("shareInfoWithDevelopers"));
        finish.defaults->synchronize();
    }
    if (shareFeedback) {
        if (finish.startCrashReporting) {
            finish.startCrashReporting();
        }
        if (finish.recordMigrationReport) {
            finish.recordMigrationReport();
        }
    }
    Logger::logWithLevel(Logger::Debug, "executable path: %@", finish.executable);
    const QFileInfo program(finish.executable);
    if (!finish.executable.isEmpty() && program.isFile() && program.isExecutable() && finish.launcher) {
        if (!finish.launcher(finish.executable, QStringList{MigrationWindow::relaunchArgument})) {
            Logger::logWithLevel(Logger::Warning, "migration relaunch failed: %@", finish.executable);
        }
    }
    if (finish.quit) {
        finish.quit();
    }
}

}  // namespace support
