// The live facts of the diagnostic report: what the running application
// knows, gathered when the report is made.
#include <QCoreApplication>

#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMUtilities.h"
#include "foundation/system/LWProcess.h"
#include "foundation/system/LWUtilities.h"
#include "keystroke/LWKeyboard.h"
#include "model/AbbreviationSet.h"
#include "model/setlist/SetAssignments.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/AssetsFolder.h"
#include "model/storage/QMCore.h"
#include "windows/editor/sheets/DiagnosticReport.h"

namespace editor::sheets::diagnostics {

Histories& Histories::shared() {
    static Histories histories;
    return histories;
}

namespace {

class KeyboardHistoryWatcher final : public LWKeyboardWatcher {
  public:
    void keyboardChanged() override {
        Histories::shared().recordKeyboard(QDateTime::currentDateTime(),
                                           LWKeyboard::currentKeyboardLayoutName());
    }
};

std::function<void(Facts&)>& liveFacts() {
    static std::function<void(Facts&)> fill;
    return fill;
}

}  // namespace

void setLiveFacts(std::function<void(Facts&)> fill) {
    liveFacts() = std::move(fill);
}

void watchKeyboardLayouts() {
    static KeyboardHistoryWatcher* watcher = nullptr;
    if (watcher != nullptr) {
        return;
    }
    watcher = new KeyboardHistoryWatcher();  // lives as long as the process
    LWKeyboard::addKeyboardWatcher(watcher);
    watcher->keyboardChanged();
}

QString currentDiagnosticReport() {
    LWDefaults& defaults = LWDefaults::userDefaults();
    Facts facts;
    facts.now = QDateTime::currentDateTime();
    facts.version = QCoreApplication::applicationVersion();
    facts.updateInterval = defaults.integerForKey(QStringLiteral("updateInterval"));
    facts.beta = defaults.integerForKey(QStringLiteral("checkForBetaVersions")) != 0;
    facts.language = QLocale().name().left(2);
    facts.expansionCount = defaults.integerForKey(QStringLiteral("Expansion Count"));
    facts.correctionCount = defaults.integerForKey(QStringLiteral("Correction Count"));
    facts.applicationPath = QCoreApplication::applicationFilePath();
    facts.relaunched = QCoreApplication::arguments().contains(QStringLiteral("-relaunch"));
    if (const LWProcess::Pointer self = LWProcess::currentProcess()) {
        facts.launchDate = self->launchDate();
    }
    facts.startAtLogin = defaults.boolForKey(QStringLiteral("Start at Login"));
    for (const QVariant& date : defaults.objectForKey(QStringLiteral("RelaunchDates")).toList()) {
        facts.relaunchDates << date.toString();
    }
    if (SetStorage* storage = SetStorage::shared()) {
        QHash<QString, QString> names;
        for (AbbreviationSet* set : storage->setsWithoutHeaders()) {
            ++facts.sets;
            facts.rules += int(set->count());
            names.insert(set->uniqueID(), set->visibleName());
        }
        const auto& dictionary = storage->assignments().setAssignmentDictionary();
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            QStringList setNames;
            for (const QString& id : it.value()) {
                if (names.contains(id)) {
                    setNames << names.value(id);
                }
            }
            facts.assignments.insert(it.key(), setNames);
        }
        facts.processResolution =
            defaults.boolForKey(QStringLiteral("disableFocusedProcess"))
                ? QStringLiteral("frontProcess (disableFocusedProcess)")
                : (storage->assignments().setAssignmentsInUse()
                       ? QStringLiteral("focusedProcess (set assignments active)")
                       : QStringLiteral("frontProcess (no app-specific set assignments)"));
    }
    // The folder Preferences shows, made on first use as it is there.
    facts.includesFolder = AssetsFolder::includesFolderPath();
    facts.nonStandardSettings = QMUtilities::nonStandardSettings();
    facts.appSettingsOverrides = LWAppSettings::applicationSettingsOverrideDiagnosticInfo();
    facts.statusChanges = Histories::shared().statusChanges();
    facts.keyboardChanges = Histories::shared().keyboardChanges();
    facts.keyboardLayout = LWKeyboard::currentKeyboardLayoutName();
    facts.processList = LWProcess::processListForDiagnosticsReport();
    int flag = 0;
    if (const auto pids = LWUtilities::secureInputHolderPIDs(&flag); flag >= 0) {
        QStringList holders;
        for (const pid_t pid : pids.value_or(std::vector<pid_t>{})) {
            const LWProcess::Pointer process = LWProcess::processWithPID(pid);
            holders << (process ? QStringLiteral("%1 pid=%2").arg(process->name()).arg(pid)
                                : QStringLiteral("(exited) pid=%1").arg(pid));
        }
        facts.secureInputProcesses = holders;
    }
    facts.coreInfo = QMCore::coreDiagnosticInfo();
    facts.deletedObjects = QMCore::deletedObjectsDiagnosticReport();
    if (liveFacts()) {
        liveFacts()(facts);
    }
    return buildDiagnosticReport(collectDiagnosticFacts(std::move(facts)));
}

}  // namespace editor::sheets::diagnostics
