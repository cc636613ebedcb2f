#include "windows/editor/sheets/EditorSheets.h"

#include "model/subscriptions/SubscriptionSchedule.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMOptions.h"
#include "foundation/QMURLCommands.h"
#include "foundation/system/LWLoginPrefs.h"
#include "keystroke/shell/CrashReporting.h"
#include "model/storage/AssetsFolder.h"
#include "model/sync/SyncedDirectories.h"
#include "platform/Clock.h"
#include "foundation/sound/SoundExtensions.h"
#include "updates/VersionChecker.h"
#include "model/setlist/SetStorage.h"
#include "windows/editor/ListController.h"
#include "foundation/system/LWProcess.h"
#include "model/setlist/SetAssignments.h"
#include "foundation/system/LWUtilities.h"
#include "windows/editor/sheets/AboutSheet.h"
#include "windows/editor/sheets/ApplicationAssignment.h"
#include "windows/editor/sheets/DiagnosticReport.h"
#include "windows/editor/sheets/ExtensionsSheet.h"
#include "windows/editor/sheets/PreferencesSheet.h"
#include "windows/editor/sheets/SetInfoSheet.h"
#include "windows/editor/sheets/SetPrint.h"
#include "windows/editor/sheets/StatisticsSheet.h"
#include "windows/editor/sheets/SheetHost.h"

namespace editor::sheets {

namespace {

QString errorText(const SyncedDirectories::Error& error) {
    QString text = error.description;
    if (!error.reason.isEmpty()) {
        text += QStringLiteral("\n\n") + error.reason;
    }
    return text;
}

}  // namespace

EditorSheets::EditorSheets(LWDefaults& defaults, Options options, QObject* parent)
    : QObject(parent), defaults_(defaults), options_(std::move(options)) {
    host_ = std::make_unique<SheetHost>(options_.window);
    host_->setMaker(SheetKind::Preferences, [this](QWidget* window) -> QDialog* {
        PreferencesSheet::Services services;
        services.hotKeys = options_.hotKeys;
        services.playSound = [](const QString& name) {
            static platform::SystemClock clock;
            QMUtilitiesSounds::playSoundInBackground(name, clock);
        };
        services.updateLoginItem = [](bool start) {
            LWLoginPrefs::updateMyselfInLoginItemsNamePart(start, QStringLiteral("Quillmate"));
        };
        services.shareInfoChanged = [](bool share) {
            if (share) {
                keystroke::shell::CrashReporting::start(false, {});
            } else {
                keystroke::shell::CrashReporting::stop();
            }
        };
        services.customSyncPath = [] { return SyncedDirectories::currentCustomSyncedPath(); };
        services.setCustomSyncPath = [](const QString& path, QString* error) {
            SyncedDirectories::Error failure;
            if (SyncedDirectories::addOrReplaceCustomSyncDirectoryWithPath(path, &failure)) {
                return true;
            }
            *error = errorText(failure);
            return false;
        };
        services.removeCustomSync = [](QString* error) {
            SyncedDirectories::Error failure;
            if (SyncedDirectories::removeCustomSyncedDirectory(&failure)) {
                return true;
            }
            *error = errorText(failure);
            return false;
        };
        services.chooseFolder = [window] {
            return QFileDialog::getExistingDirectory(
                window, QStringLiteral("Select the folder to use for Quillmate's sets."),
                QDir::homePath());
        };
        services.confirm = [window](const QString& message, const QString& detail,
                                    const QString& action) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillmate"), message,
                            QMessageBox::NoButton, window);
            box.setInformativeText(detail);
            QPushButton* yes = box.addButton(action, QMessageBox::AcceptRole);
            box.addButton(QMessageBox::Cancel);
            box.exec();
            return box.clickedButton() == static_cast<QAbstractButton*>(yes);
        };
        services.showError = [window](const QString& message, const QString& detail) {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillmate"), message,
                            QMessageBox::Ok, window);
            box.setInformativeText(detail);
            box.exec();
        };
        services.includesFolderPath = [] { return AssetsFolder::includesFolderPath(); };
        services.updateStatus = [] { return updates::QMVersionChecker::checker().versionStatusMessage(); };
        services.updateAvailable = [] { return updates::QMVersionChecker::checker().updateAvailable(); };
        services.checkNow = [] { updates::QMVersionChecker::checker().checkNow(true); };
        // The update machinery checks the package against the feed's digest
        // and shows it; nothing downloaded is run from here.
        services.downloadAndInstall = [] { updates::QMVersionChecker::checker().downloadAndInstallUpdate(); };
        services.showWhatsNew = [] { updates::QMVersionChecker::checker().showWhatsNew(); };
        auto* sheet = new PreferencesSheet(defaults_, std::move(services), window);
        // The status line follows every check that ends while the sheet shows.
        connect(&updates::QMVersionChecker::checker(), &updates::LWVersionChecker::checkCompletedSignal, sheet,
                &PreferencesSheet::setUpdateStatusMessage);
        return sheet;
    });
    host_->setMaker(SheetKind::SetInfo, [this](QWidget* window) -> QDialog* {
        ListController* list = options_.list;
        SetStorage* storage = SetStorage::shared();
        if (list == nullptr || storage == nullptr) {
            return nullptr;
        }
        const AbbreviationSet* selected = list->tables().selectedSet();
        AbbreviationSetPtr set;
        for (const AbbreviationSetPtr& candidate : storage->setsWithHeaders()) {
            if (candidate.get() == selected && !candidate->isHeader()) {
                set = candidate;
            }
        }
        if (!set) {
            QApplication::beep();
            return nullptr;
        }
        SetInfoSheet::Services services;
        services.playSound = [](const QString& name) {
            static platform::SystemClock clock;
            QMUtilitiesSounds::playSoundInBackground(name, clock);
        };
        services.optionEditing = (QApplication::queryKeyboardModifiers() & Qt::AltModifier) &&
                                 !(QApplication::queryKeyboardModifiers() & Qt::MetaModifier) &&
                                 QMOptions::hasOption(QStringLiteral(" edit set options"));
        services.refile = [](AbbreviationSet& changed) {
            SetStorage* current = SetStorage::shared();
            if (current == nullptr || current->indexOfSetWithUniqueID(changed.uniqueID()) < 0) {
                return;
            }
            const QList<AbbreviationPtr> rules = changed.list();
            changed.setList({});
            changed.addAbbreviationsFromArray(rules);
            current->invalidateSetOverlapsFromSet(changed);
        };
        services.reload = [list](AbbreviationSet& changed, bool regexChanged) {
            if (regexChanged) {
                if (SetStorage* current = SetStorage::shared()) {
                    current->invalidateSetOverlapsFromSet(changed);
                }
            }
            list->tables().reloadSets();
            list->updateDetails();
        };
        return new SetInfoSheet(set, defaults_, std::move(services), window);
    });
    host_->setMaker(SheetKind::About, [this](QWidget* window) -> QDialog* {
        AboutSheet::Services services;
        services.version = QCoreApplication::applicationVersion();
        services.buildNumber = LWUtilities::buildNumber();
        services.buildReport = [] { return diagnostics::currentDiagnosticReport(); };
        services.openStatistics = [this] { host_->openSheet(SheetKind::Statistics); };
        services.reportIssue = options_.reportIssue;
        return new AboutSheet(std::move(services), window);
    });
    host_->setMaker(SheetKind::Predefined, [this](QWidget* window) -> QDialog* {
        ExtensionsSheet::Services services;
        ListController* list = options_.list;
        if (list != nullptr) {
            services.selectedRow = list->tables().rowOfSelectedSet();
        }
        // Set files are read by the window's set-file importer.
        services.insertSetFile = [this](const QString& path, int row) -> AbbreviationSetPtr {
            if (!options_.insertSetFile) {
                Logger::logWithLevel(Logger::Info, "adding a predefined set: no set-file reader");
                return nullptr;
            }
            return options_.insertSetFile(path, row);
        };
        // Rows count in the set list with its headers, as the insertion
        // row does: the next chosen set goes below the one just added.
        services.rowOfSet = [](const AbbreviationSet& set) {
            SetStorage* storage = SetStorage::shared();
            if (storage == nullptr) {
                return -1;
            }
            const QList<AbbreviationSetPtr>& rows = storage->setsWithHeaders();
            for (qsizetype row = 0; row < rows.size(); ++row) {
                if (rows[row].get() == &set) {
                    return int(row);
                }
            }
            return -1;
        };
        services.schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            QTimer::singleShot(delay, this, std::move(work));
        };
        services.setNames = [] {
            QStringList names;
            if (SetStorage* storage = SetStorage::shared()) {
                for (const AbbreviationSet* set : storage->setsWithoutHeaders()) {
                    names << set->visibleName();
                }
            }
            return names;
        };
        services.checkSubscription = [](AbbreviationSet& set) { SubscriptionSchedule::shared().checkSubscription(set); };
        // The list shows the new sets, the first of them selected.
        services.added = [list](const AbbreviationSetPtr& first) {
            if (list == nullptr) {
                return;
            }
            auto& tables = list->tables();
            tables.reloadSets();
            const int row = first ? tables.setModel().rowOfSetWithUniqueID(first->uniqueID()) : -1;
            if (row >= 0) {
                tables.selectSet(row);
            }
        };
        return new ExtensionsSheet(PredefinedSets(), std::move(services), window);
    });
    host_->setMaker(SheetKind::Statistics, [](QWidget* window) -> QDialog* {
        return new StatisticsSheet(window != nullptr ? window->height() : 0,
                                   StatisticsSheet::statisticsWindowView(), window);
    });
    host_->setMaker(SheetKind::ApplicationAssignment, [](QWidget* window) -> QDialog* {
        SetStorage* storage = SetStorage::shared();
        if (storage == nullptr) {
            return nullptr;
        }
        QList<AssignmentModel::Set> sets;
        for (AbbreviationSet* set : storage->setsWithoutHeaders()) {
            sets.append({set->uniqueID(), set->visibleName()});
        }
        AssignmentModel model(sets, storage->assignments().setAssignmentDictionary());
        ApplicationAssignmentSheet::Services services;
        services.runningApplications = [] {
            QList<ApplicationAssignmentSheet::RunningApplication> running;
            const LWProcess::Pointer self = LWProcess::currentProcess();
            for (const LWProcess::Pointer& process : LWProcess::allProcesses()) {
                if (!process || (self && process->unixPID() == self->unixPID()) ||
                    process->isBackgroundOnly()) {
                    continue;
                }
                running.append({process->appName()});
            }
            return running;
        };
        services.save = [](const AssignmentModel::Dictionary& dictionary) {
            if (SetStorage* current = SetStorage::shared()) {
                current->assignments().saveSetAssignmentDictionary(dictionary);
            }
        };
        return new ApplicationAssignmentSheet(std::move(model), std::move(services), window);
    });
}

EditorSheets::~EditorSheets() = default;

bool EditorSheets::isSheetAttached() const {
    return host_->isSheetAttached();
}

void EditorSheets::showAbout() {
    if (options_.orderFront) {
        options_.orderFront();
    }
    if (QDialog* sheet = host_->openSheet(SheetKind::About)) {
        sheet->raise();
        sheet->activateWindow();
    }
}

void EditorSheets::showPreferences() {
    if (options_.orderFront) {
        options_.orderFront();
    }
    // The set editor was just asked to the front as well: the sheet goes
    // above it, so that a window manager that handles the two requests out
    // of order does not leave the sheet behind the editor.
    if (QDialog* sheet = host_->openSheet(SheetKind::Preferences)) {
        sheet->raise();
        sheet->activateWindow();
    }
}

void EditorSheets::printSelectedSet() {
    ListController* list = options_.list;
    AbbreviationSet* set = list != nullptr ? list->tables().selectedSet() : nullptr;
    if (set == nullptr || set->isHeader()) {
        QApplication::beep();
        return;
    }
    printing::printSet(list->window(), *set);
}

void EditorSheets::installWindowActions() {
    QWidget* window = options_.window ? options_.window() : nullptr;
    if (window == nullptr) {
        return;
    }
    const std::pair<QKeySequence, std::function<void()>> shortcuts[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_I), [this] { host_->openSheet(SheetKind::SetInfo); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { showPreferences(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_P), [this] { printSelectedSet(); }},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
         [window] { printing::runPageLayout(window); }},
    };
    for (const auto& [sequence, work] : shortcuts) {
        auto* action = new QAction(window);
        action->setShortcut(sequence);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, work);
        window->addAction(action);
    }
}

void EditorSheets::registerCommands(QMURLCommands& urls, keystroke::shell::ControlServer* control) {
    ListWindowCommands actions;
    actions.orderFront = options_.orderFront;
    actions.search = options_.search;
    actions.selectPreferencesTab = [this](int tab) {
        if (auto* sheet = qobject_cast<PreferencesSheet*>(host_->currentSheet())) {
            sheet->tabs()->setCurrentIndex(tab);
        }
    };
    actions.checkForUpdates = [this] {
        if (auto* sheet = qobject_cast<PreferencesSheet*>(host_->currentSheet())) {
            sheet->selectUpdateTab();
        }
        updates::QMVersionChecker::checker().checkNow(false);
    };
    actions.updateAppSettings = [] { updates::QMVersionChecker::checker().updateAppSettingsPlist(); };
    actions.showStatistics = [this] { host_->openSheet(SheetKind::Statistics); };
    registerListWindowURLCommands(urls, *host_, actions);
    if (control != nullptr) {
        registerListWindowControlCommands(*control, *host_, actions);
    }
}

}  // namespace editor::sheets
