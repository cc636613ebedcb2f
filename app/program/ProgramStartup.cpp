#include "program/ProgramStartup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "expansion/ExpansionVariablesView.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/system/LWProcess.h"
#include "foundation/system/ProgramEnding.h"
#include "keystroke/LWKeyGenerator.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/TypingBuffer.h"
#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/CrashSaver.h"
#include "keystroke/shell/InstanceLock.h"
#include "keystroke/shell/RelaunchDates.h"
#include "model/migration/LegacySetMigration.h"
#include "model/scripting/SetDocument.h"
#include "model/setlist/SetListStartup.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/DatabaseDamage.h"
#include "model/storage/QMCore.h"
#include "platform/x11/X11SessionFacts.h"
#include "program/DatabaseNotices.h"

namespace program {

void installFoundationHooks() {
    // The layout model answers which keyboard input source is current.
    LWKeyboard::installKeyboardSourceHook();
    // The typing buffer's recording switch and its typing-speed histogram.
    TypingBuffer::buffer().setEnvironment(std::make_shared<SettingsTypingBufferEnvironment>());
    // The key generator's pacing follows the front application.
    keystroke::LWKeyGenerator::setPacingSource(&keystroke::keyPacingForFrontApplication);
    // The process model's "disableFocusedProcess" comes from the settings.
    LWProcess::setDisableFocusedProcessHook([] {
        return LWDefaults::userDefaults().boolForKey(QStringLiteral("disableFocusedProcess"));
    });
    // The hidden options and "set assignments in use" answer from the set list.
    SetStorage::installHooks();
    // Before the set list loads: the one-time move of the legacy set folder,
    // whose failure the user is told about (it is tried again next start).
    SetStorage::setBeforeLoadHook(LegacySetMigration::migrateSetsToCoreIfNecessary);
    // The migration runs beside the start: what it reports is shown on the
    // main thread, and not once the program ends.
    LegacySetMigration::setFailureReporter([](const QString& error) {
        foundation::onMainThreadUnlessEnding([error] {
            QMessageBox::warning(
                nullptr, QStringLiteral("Quillmate"),
                QStringLiteral("The sets of the older set folder could not be moved completely "
                               "(%1). They stay where they are, and Quillmate tries again at "
                               "the next start.")
                    .arg(error));
        });
    });
    // A completed move that had to leave unreadable sets behind names them.
    LegacySetMigration::setUnreadableSetsReporter(
        [](const QList<LegacySetMigration::UnreadableSet>& sets) {
            const QString message = LegacySetMigration::unreadableSetsMessage(sets);
            foundation::onMainThreadUnlessEnding(
                [message] { QMessageBox::warning(nullptr, QStringLiteral("Quillmate"), message); });
        });
    // Damage the core found in its database is told in one window that
    // waits for nobody (the start and the quit go on); after a backup took
    // the running file's place, the sets are read again from it as after
    // another host's change.
    DatabaseNotices::install([] {
        if (SetStorage* storage = SetListStartup::storage()) {
            storage->scheduleReload(0);
        }
    });
    // A file the core rebuilt from its records: the core reads it again
    // (beside the event loop: the whole base), and the sets are read again
    // from it.
    DatabaseDamage::setRebuiltObserver([] {
        QThreadPool::globalInstance()->start([] {
            if (!QMCore::readAgainAfterRebuild()) {
                return;
            }
            foundation::onMainThreadUnlessEnding([] {
                if (SetStorage* storage = SetListStartup::storage()) {
                    storage->scheduleReload(0);
                }
            });
        });
    });
    // The variables answer scripts of this user on the local socket.
    QMVariable::registerScriptCommands();
    SetDocument::registerScriptCommand();
}

InstanceOutcome acquireInstance(keystroke::shell::InstanceLock& lock, bool relaunch,
                                const QStringList& arguments, const URLHandOver& handOverURL) {
    QString error;
    // A relaunch (after a crash, or the migration's) starts while the process
    // that launched it is still going away, which on a loaded machine takes
    // seconds: wait for its lock rather than hand the start over to the
    // instance that is ending.
    QElapsedTimer relaunchWait;
    relaunchWait.start();
    do {
        if (lock.tryLock(&error)) {
            return InstanceOutcome::Become;
        }
        if (relaunch) {
            QThread::msleep(50);
        }
    } while (relaunch && relaunchWait.elapsed() < kRelaunchLockWaitMilliseconds);
    // The "activate" command drops a URL: a start that carries one hands it
    // to the instance's URL socket, which the instance opens a little after
    // it took the lock (seconds on a busy machine). Tried again only while
    // nobody listens: a URL sent once could run twice.
    if (handOverURL) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kURLHandOverWaitMilliseconds) {
            const QMURLServer::HandOverResult handed = handOverURL();
            if (handed == QMURLServer::HandOverResult::Taken) {
                std::printf("Quillmate already runs for this user; it took the URL.\n");
                return InstanceOutcome::HandedOver;
            }
            if (handed != QMURLServer::HandOverResult::NoListener) {
                break;
            }
            if (lock.tryLock()) {
                return InstanceOutcome::Become;
            }
            QThread::msleep(200);
        }
    }
    const QJsonObject request{{QStringLiteral("command"), QStringLiteral("activate")},
                              {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}};
    // The instance may still be starting: ask again for a few seconds.
    for (int attempt = 0; attempt < 25; ++attempt) {
        if (keystroke::shell::ControlServer::send(request, 2000)) {
            std::printf("Quillmate already runs for this user; it was told about this start.\n");
            return InstanceOutcome::HandedOver;
        }
        if (lock.tryLock()) {
            return InstanceOutcome::Become;
        }
        QThread::msleep(200);
    }
    const auto mode = keystroke::shell::InstanceLock::quitModeFromSetting(
        LWDefaults::userDefaults().stringForKeyDefaultValue(QStringLiteral("quitOther"),
                                                            QStringLiteral("quitkill")));
    if (lock.endRecordedInstance(QCoreApplication::applicationFilePath(), mode, 4000) &&
        lock.tryLock(&error)) {
        return InstanceOutcome::Become;
    }
    std::fprintf(stderr,
                 "quillmate: another instance holds %s and does not answer; end it and start "
                 "again\n",
                 lock.path().toLocal8Bit().constData());
    return InstanceOutcome::Failed;
}

keystroke::shell::StatusFacts sessionFacts(platform::x11::X11SessionFacts& source) {
    const platform::x11::SessionFacts facts = source.current();
    keystroke::shell::StatusFacts status;
    status.waylandSession = facts.waylandSession;
    status.xConnection = facts.xConnection;
    status.xinput22 = facts.xinput22;
    status.xtest = facts.xtest;
    status.keyboardGrabbed = facts.keyboardGrabbed;
    status.screenLocked = facts.screenLocked;
    status.inputMethodEngine = facts.inputMethodEngine;
    return status;
}

void installCrashRescue(bool relaunched) {
    LWDefaults& defaults = LWDefaults::userDefaults();
    const QString datesKey = QStringLiteral("RelaunchDates");
    // The one record of this relaunch, before the guard reads the list.
    if (relaunched) {
        keystroke::shell::RelaunchDates::record(defaults, QDateTime::currentDateTimeUtc());
    }
    if (!defaults.boolForKeyDefaultValue(QStringLiteral("relaunchOnCrash"), true)) {
        return;
    }
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (!keystroke::shell::CrashSaver::shouldInstallHandlers(defaults.objectForKey(datesKey),
                                                             now)) {
        return;
    }
    if (!keystroke::shell::CrashSaver::setupRelaunchTask(QCoreApplication::applicationFilePath())) {
        return;
    }
    Logger::logWithLevel(Logger::Debug, "Install signal handlers");
    for (const int signalNumber : keystroke::shell::CrashSaver::crashSignals()) {
        keystroke::shell::CrashSaver::rescueFromSignal(signalNumber);
    }
}

}  // namespace program
