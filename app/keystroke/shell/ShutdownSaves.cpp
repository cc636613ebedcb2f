#include "keystroke/shell/ShutdownSaves.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QFile>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <stop_token>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/system/ProgramEnding.h"
#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/CrashSaver.h"
#include "model/recovery/UnsavedChanges.h"
#include "model/setlist/CoreSetListStore.h"
#include "model/setlist/SetListStartup.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/QMCore.h"
#include "model/subscriptions/SetListSubscriptionServices.h"
#include "model/sync/CoreDirectoryWatch.h"

// Xlib's handler of a broken connection, declared here so that this file
// does not take in Xlib's macros (the unity build shares them with others).
extern "C" {
struct _XDisplay;
typedef int (*ShutdownSavesIOErrorHandler)(struct _XDisplay*);
ShutdownSavesIOErrorHandler XSetIOErrorHandler(ShutdownSavesIOErrorHandler handler);
}

namespace keystroke::shell {

namespace {

// The pipe from the signal handler to the event loop. A byte is a signal
// number, or 'X' when another thread saw the X connection break.
int shutdownPipe[2] = {-1, -1};
constexpr char displayLostByte = 'X';
ShutdownSaves* installedShutdownSaves = nullptr;
ShutdownSavesIOErrorHandler previousIOErrorHandler = nullptr;
QtMessageHandler previousShutdownMessageHandler = nullptr;

// Only write() is safe here; the event loop does the rest.
void shutdownSignalHandler(int signalNumber) {
    const int saved = errno;
    // The program ends for certain: nothing new is shown, and a crash from
    // here on starts nothing again.
    foundation::noteEndingRequested();
    CrashSaver::standDown();
    // Before the event loop gets to the byte: a check of the database
    // running now (a start's, or one a save waits for) ends at once.
    QMCore::stopFileChecks();
    if (foundation::startInProgress()) {
        // The start ends where it is: nothing the person changed can be
        // pending yet.
        foundation::requestEndDuringStart();
    }
    const char byte = static_cast<char>(signalNumber);
    if (shutdownPipe[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(shutdownPipe[1], &byte, 1);
    }
    errno = saved;
}

bool onMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

// The saves for a lost display run once: the toolkit tells of it, then
// ends the process, and X calls made by the exit handlers fail once more.
std::atomic<bool> displayLostSaved{false};

void saveForLostDisplay() {
    if (installedShutdownSaves != nullptr) {
        installedShutdownSaves->saveFor(ShutdownSaves::Ending::DisplayLost);
    }
}

// Xlib ends the process when this returns. On the main thread the saves run
// first; another thread hands the saving to the main thread and waits there
// for the end (it must not return, or Xlib would end the process before the
// saves are written).
int shutdownIOErrorHandler(struct _XDisplay* display) {
    QMCore::stopFileChecks();
    if (onMainThread()) {
        saveForLostDisplay();
    } else if (shutdownPipe[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(shutdownPipe[1], &displayLostByte, 1);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    return previousIOErrorHandler != nullptr ? previousIOErrorHandler(display) : 0;
}

// The toolkit says so in this warning just before it ends the process when
// its own connection to the X server broke.
void shutdownMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke")) &&
        onMainThread()) {
        saveForLostDisplay();
    }
    if (previousShutdownMessageHandler != nullptr) {
        previousShutdownMessageHandler(type, context, message);
    }
}

}  // namespace

ShutdownSaves::ShutdownSaves(Actions actions, QObject* parent) : QObject(parent), actions_(std::move(actions)) {}

ShutdownSaves::~ShutdownSaves() {
    if (installedShutdownSaves == this) {
        installedShutdownSaves = nullptr;
        for (const int signalNumber : endingSignals()) {
            std::signal(signalNumber, SIG_DFL);
        }
    }
}

const QList<int>& ShutdownSaves::endingSignals() {
    static const QList<int> signalNumbers = {SIGTERM, SIGHUP, SIGINT};
    return signalNumbers;
}

QString ShutdownSaves::nameOf(Ending ending) {
    switch (ending) {
        case Ending::UserQuit: return QStringLiteral("quit");
        case Ending::Signal: return QStringLiteral("signal");
        case Ending::SessionEnd: return QStringLiteral("session end");
        case Ending::DisplayLost: return QStringLiteral("X connection lost");
    }
    return {};
}

ShutdownSaves::Actions ShutdownSaves::setListActions() {
    Actions actions;
    actions.saveEverything = [] {
        SetStorage* storage = SetListStartup::storage();
        return storage == nullptr || UnsavedChanges::saveEverything(*storage);
    };
    actions.keepUnsaved = [] {
        SetStorage* storage = SetListStartup::storage();
        if (storage == nullptr) {
            return QString();
        }
        UnsavedChanges::Kept kept = UnsavedChanges::collect(*storage);
        if (kept.isEmpty()) {
            return QString();
        }
        kept.refusedByStore = !QMCore::refusedOnlyForTheEnd();
        QString error;
        const QString path = UnsavedChanges::defaultPath();
        if (!UnsavedChanges::keep(kept, path, &error)) {
            Logger::logWithLevel(Logger::Error, "the unsaved changes could not be kept in %@: %@", path, error);
            return QString();
        }
        return path;
    };
    actions.tellUser = [](const QString& text) {
        // The program is ending: a window here would hold the quit until
        // someone closed it. Standard error has said it already; the next
        // start offers the changes back and says why.
        Logger::logWithLevel(Logger::Warning, "%@", text);
    };
    return actions;
}

void ShutdownSaves::install(QGuiApplication& application) {
    installedShutdownSaves = this;
    if (shutdownPipe[0] < 0 && ::pipe2(shutdownPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Logger::logWithLevel(Logger::Error, "no pipe for the ending signals; they end the program unsaved");
    }
    if (shutdownPipe[0] >= 0) {
        auto* notifier = new QSocketNotifier(shutdownPipe[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &ShutdownSaves::readSignalPipe);
        struct sigaction action {};
        action.sa_handler = shutdownSignalHandler;
        sigemptyset(&action.sa_mask);
        // A second signal while the first one's saves run ends the program
        // as it always did.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        for (const int signalNumber : endingSignals()) {
            ::sigaction(signalNumber, &action, nullptr);
        }
    }
    previousIOErrorHandler = XSetIOErrorHandler(shutdownIOErrorHandler);
    previousShutdownMessageHandler = qInstallMessageHandler(shutdownMessageHandler);
    connect(&application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        sessionEnding_ = true;
        saveFor(Ending::SessionEnd);
    });
    connect(&application, &QCoreApplication::aboutToQuit, this, [this] {
        foundation::noteEndingRequested();
        CrashSaver::standDown();
        if (!handledEnding_) {
            saveFor(sessionEnding_ ? Ending::SessionEnd : Ending::UserQuit);
        }
    });
}

bool ShutdownSaves::saveFor(Ending ending) {
    if (saving_ || (ending == Ending::DisplayLost && displayLostSaved.exchange(true))) {
        return false;
    }
    saving_ = true;
    // A restore still writing would hold these saves at the store.
    stopUnsavedChangesRestore();
    Logger::logWithLevel(Logger::Info, "writing pending saves (%@)", nameOf(ending));
    const bool saved = !actions_.saveEverything || actions_.saveEverything();
    if (!saved) {
        const bool onlyUnchecked = QMCore::refusedOnlyForTheEnd();
        const QString path = actions_.keepUnsaved ? actions_.keepUnsaved() : QString();
        keptChanges_ = !path.isEmpty();
        if (onlyUnchecked && !path.isEmpty()) {
            // The store refused nothing: the end came before the file's
            // check, and nothing is written into a file not known sound.
            // The next start gives the changes back on its own.
            Logger::logWithLevel(
                Logger::Info,
                "the last changes are kept in %@ for the next start (%@ before the "
                "database's check was done)",
                path, nameOf(ending));
        } else {
            Logger::logWithLevel(Logger::Error,
                                 "the store refused the last changes (%@); kept in %@",
                                 nameOf(ending), path.isEmpty() ? QStringLiteral("nothing") : path);
            std::fprintf(stderr, "quillmate: the last changes to the sets could not be saved%s%s\n",
                         path.isEmpty() ? "" : "; they are kept in ",
                         path.toLocal8Bit().constData());
            if (ending == Ending::UserQuit && actions_.tellUser && !path.isEmpty()) {
                actions_.tellUser(UnsavedChanges::refusedAtEndText(path));
            }
        }
    }
    saving_ = false;
    return saved;
}

void ShutdownSaves::readSignalPipe() {
    char bytes[16];
    const ssize_t count = ::read(shutdownPipe[0], bytes, sizeof bytes);
    if (count <= 0) {
        return;
    }
    // A start still waiting for the rule database (the event loop turns
    // meanwhile) has nothing to save: it ends here, as a quit then does.
    foundation::endHereIfAsked();
    const bool displayLost = std::find(bytes, bytes + count, displayLostByte) != bytes + count;
    if (displayLost) {
        Logger::logWithLevel(Logger::Warning, "the connection to the X server broke");
    } else {
        Logger::logWithLevel(Logger::Info, "ending on signal %d", int(bytes[0]));
    }
    endAfterSaving(displayLost ? Ending::DisplayLost : Ending::Signal);
}

void ShutdownSaves::endAfterSaving(Ending ending) {
    if (handledEnding_) {
        return;
    }
    saveFor(ending);
    handledEnding_ = ending;
    if (ending == Ending::DisplayLost) {
        // Without the display the toolkit cannot end in order: the saves
        // are written, the settings follow, and the process ends.
        LWDefaults::userDefaults().synchronize();
        std::_Exit(1);
    }
    QCoreApplication::quit();
    // The saves are written; an event loop that does not end (a window
    // holding it) does not keep the process past the session.
    QTimer::singleShot(5000, this, [] {
        Logger::logWithLevel(Logger::Warning, "the event loop did not end after the signal; ending now");
        LWDefaults::userDefaults().synchronize();
        std::_Exit(0);
    });
}

namespace {

// What the file keeps, in counts (read off the main thread: the file may
// hold 64 MB).
QJsonObject unsavedChangesReport(const std::optional<UnsavedChanges::Kept>& kept, const QString& error) {
    QJsonObject report{{QStringLiteral("rules"), kept ? int(UnsavedChanges::ruleCount(*kept)) : 0},
                       {QStringLiteral("sets"), kept ? int(kept->sets.size()) : 0},
                       {QStringLiteral("deletions"), kept ? int(kept->deletions.size()) : 0}};
    if (!error.isEmpty()) {
        report.insert(QStringLiteral("error"), error);
    }
    return report;
}

QJsonObject restoredAnswer(const UnsavedChanges::Restored& restored) {
    QJsonObject answer{{QStringLiteral("ok"), restored.stored},
                       {QStringLiteral("rules"), int(restored.rules)},
                       {QStringLiteral("deletions"), int(restored.deletions)},
                       {QStringLiteral("leftNewer"), int(restored.leftNewer)}};
    if (!restored.error.isEmpty()) {
        answer.insert(QStringLiteral("error"), restored.error);
    }
    if (restored.dropped > 0) {
        answer.insert(QStringLiteral("dropped"), int(restored.dropped));
    }
    if (restored.withoutSet > 0) {
        answer.insert(QStringLiteral("withoutSet"), int(restored.withoutSet));
    }
    if (restored.dropped > 0 || restored.withoutSet > 0) {
        answer.insert(QStringLiteral("droppedMessage"), UnsavedChanges::droppedText(restored));
    }
    return answer;
}

// Requested once the program ends: a restore of kept changes begins no
// further write, and what it has not written stays in the file.
std::stop_source& restoreStop() {
    // Never destroyed: a lost display's saves can run from the exit
    // handlers, after the statics made late are gone.
    static auto* const source = new std::stop_source;
    return *source;
}

// The restore running now, if any: one at a time.
bool& restoreRunning() {
    static bool running = false;
    return running;
}

// The threads reading or restoring the kept changes. A restore writes to the
// store (and the expansions it stored are loaded from the core) and is waited
// for before the program ends; a read of the file only looks, and the quit
// does not wait on it for long.
struct KeptChangesWorker {
    std::shared_future<void> done;
    bool waitedFor = false;
};
std::vector<KeptChangesWorker>& keptChangesWorkers() {
    static std::vector<KeptChangesWorker> workers;
    return workers;
}

enum class AtQuit { WaitFor, WaitBriefly };

// Runs `work` on a thread of its own and then `then` on the main thread.
template <typename Work, typename Then>
void offMainThread(AtQuit atQuit, Work work, Then then) {
    auto& workers = keptChangesWorkers();
    std::erase_if(workers, [](const KeptChangesWorker& worker) {
        return worker.done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    workers.push_back({std::async(std::launch::async, [work = std::move(work), then = std::move(then)]() mutable {
                          work();
                          QMetaObject::invokeMethod(qApp, std::move(then), Qt::QueuedConnection);
                      }).share(),
                       atQuit == AtQuit::WaitFor});
}

// The kept changes given back: the file is read and the records written on a
// thread of their own (a large file takes seconds), with a progress window;
// the deletions and the list's reload run on the main thread, whose set list
// and pending deletions they change. `done` hears the answer.
void restoreUnsavedChanges(std::function<void(const QJsonObject&)> done) {
    if (SetListStartup::storage() == nullptr) {
        done({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("the set list is not ready")}});
        return;
    }
    if (restoreRunning()) {
        done({{QStringLiteral("ok"), false},
              {QStringLiteral("error"), QStringLiteral("the kept changes are being restored already")}});
        return;
    }
    restoreRunning() = true;
    QPointer<QProgressDialog> progress = new QProgressDialog(
        QStringLiteral("Restoring the kept changes…"), QString(), 0, 0);
    progress->setWindowTitle(QStringLiteral("Quillmate"));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setMinimumDuration(300);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    // Shown once the restore takes longer than a moment.
    progress->setValue(0);
    const auto finish = [progress, done](const UnsavedChanges::Restored& restored) {
        restoreRunning() = false;
        if (progress) {
            progress->close();
        }
        done(restoredAnswer(restored));
    };
    const QString path = UnsavedChanges::defaultPath();
    auto result = std::make_shared<UnsavedChanges::Restored>();
    auto kept = std::make_shared<std::optional<UnsavedChanges::Kept>>();
    offMainThread(AtQuit::WaitBriefly, [path, result, kept] { *kept = UnsavedChanges::readForRestore(path, *result); },
                  [path, result, kept, progress, finish] {
                      if (!*kept || SetListStartup::storage() == nullptr) {
                          if (!*kept) {
                              finish(*result);
                          } else {
                              result->error = QStringLiteral("the set list is not ready");
                              finish(*result);
                          }
                          return;
                      }
                      const QHash<QString, QString> addedSetIDs =
                          UnsavedChanges::idsForAddedSets(*SetListStartup::storage(), **kept);
                      const auto report = [progress](qsizetype done, qsizetype total) {
                          QMetaObject::invokeMethod(qApp, [progress, done, total] {
                              if (progress && done < 0) {
                                  // The records are written; the list is read again.
                                  progress->setMaximum(0);
                                  progress->setLabelText(QStringLiteral("Reading the restored sets…"));
                              } else if (progress) {
                                  progress->setMaximum(int(std::min<qsizetype>(total, INT_MAX)));
                                  progress->setValue(int(std::min<qsizetype>(done, INT_MAX)));
                                  progress->setLabelText(QStringLiteral("Restoring the kept changes: %1 of %2 records…")
                                                             .arg(done)
                                                             .arg(total));
                              }
                          }, Qt::QueuedConnection);
                      };
                      auto written = std::make_shared<bool>(false);
                      auto setsRead = std::make_shared<QList<AbbreviationSetPtr>>();
                      CoreDirectoryWatch::beginOwnWriteElsewhere();
                      offMainThread(AtQuit::WaitFor,
                          [result, kept, report, written, setsRead, addedSetIDs,
                           stop = restoreStop().get_token()] {
                              // A store of its own: the set list's wraps it with
                              // observers of the main thread.
                              CoreSetListStore store;
                              store.leavePendingDeletions();
                              // The deletions first, as they would have gone
                              // before the sets' saves: many of them take the
                              // store seconds, here rather than on the main thread.
                              UnsavedChanges::restoreDeletions(**kept, *result, stop);
                              *written = UnsavedChanges::restoreRecords(
                                  store, std::move(**kept), *result, report, setsRead.get(),
                                  addedSetIDs,
                                  [](const QList<QByteArray>& contents) {
                                      return QMCore::saveBlobs(contents);
                                  },
                                  stop);
                              kept->reset();
                              // The file's records, the rules built from them and
                              // the save's own records were let go on this thread,
                              // whose allocator keeps the memory (hundreds of MB
                              // after a large restore): it goes back to the system
                              // here. Not on the main thread: giving back that much
                              // took it seconds.
                              malloc_trim(0);
                              if (*written && !result->stopped) {
                                  // The list's reload reads every set again: read
                                  // ahead here, as at the start, so that the main
                                  // thread only takes what was read (a write of the
                                  // list before then drops it and the reload reads).
                                  report(-1, -1);
                                  CoreSetListStore::beginPrefetch();
                                  CoreSetListStore::prefetchFoundSets();
                              }
                          },
                          [path, result, written, setsRead, finish] {
                              CoreDirectoryWatch::endOwnWriteElsewhere();
                              setsRead->clear();
                              UnsavedChanges::keepDeletionsRefusedByStore(*result);
                              SetStorage* storage = SetListStartup::storage();
                              // Stopped, the program ends: the list is not read again.
                              if (*written && storage != nullptr && !result->stopped) {
                                  UnsavedChanges::finishRestore(*storage, path, *result);
                                  const QList<AbbreviationPtr> toLoad =
                                      UnsavedChanges::rulesToLoadExpansionsOf(*storage, *result);
                                  if (!toLoad.isEmpty()) {
                                      offMainThread(AtQuit::WaitFor,
                                          [toLoad, stop = restoreStop().get_token()] {
                                              for (const AbbreviationPtr& rule : toLoad) {
                                                  if (stop.stop_requested()) {
                                                      break;
                                                  }
                                                  rule->lazyLoadBlobData();
                                              }
                                              // The core's and the decoding's copies of
                                              // each expansion were let go on this thread.
                                              malloc_trim(0);
                                          },
                                          [] {});
                                  }
                                  // The subscriptions hear of the sets saved, as
                                  // of the list's own saves.
                                  for (AbbreviationSet* set : storage->setsWithoutHeaders()) {
                                      if (result->savedSetUuids.contains(set->uuid())) {
                                          SetListSubscriptions::setSaved(*set);
                                      }
                                  }
                              }
                              finish(*result);
                          });
                  });
}

// A window that says something and holds nothing: plain text (the file's
// contents are never laid out as markup), and the caller goes on at once.
void showNote(const QString& text) {
    if (foundation::endingRequested()) {
        return;
    }
    auto* note = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillmate"), text);
    note->setTextFormat(Qt::PlainText);
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->open();
}

// After changes kept at the last end went back without asking: told only
// when something did not go back as it was kept.
void tellAfterSilentRestore(const QJsonObject& answer) {
    const int leftNewer = answer.value(QStringLiteral("leftNewer")).toInt();
    QStringList told;
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        told << QStringLiteral(
                    "The changes kept when Quillmate ended last time could not be given back "
                    "(%1). They stay kept and are offered again at the next start.")
                    .arg(answer.value(QStringLiteral("error")).toString());
    }
    if (leftNewer > 0) {
        told << QStringLiteral(
                    "%1 rule(s) kept when Quillmate ended last time were changed since; "
                    "they stay as changed.")
                    .arg(leftNewer);
    }
    const QString dropped = answer.value(QStringLiteral("droppedMessage")).toString();
    if (!dropped.isEmpty()) {
        told << dropped;
    }
    if (!told.isEmpty()) {
        showNote(told.join(QLatin1Char(' ')));
    }
}

// The open offer, so that a script's answer closes it.
QPointer<QMessageBox>& openOffer() {
    static QPointer<QMessageBox> box;
    return box;
}


// While the start's read of the file runs, the answers to "unsavedChanges"
// wait for it, so that they say whether the offer is shown.
bool& offerBeingRead() {
    static bool reading = false;
    return reading;
}
std::vector<std::function<void()>>& afterOfferRead() {
    static std::vector<std::function<void()>> waiting;
    return waiting;
}

void offerReadEnded() {
    offerBeingRead() = false;
    for (const std::function<void()>& then : std::exchange(afterOfferRead(), {})) {
        then();
    }
}

void showOffer(const QString& text) {
    if (foundation::endingRequested()) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillmate"), text);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* restore = box->addButton(QStringLiteral("Restore"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(restore);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, restore](QAbstractButton* button) {
        if (button == restore) {
            restoreUnsavedChanges([](const QJsonObject& answer) {
                QString told = answer.value(QStringLiteral("droppedMessage")).toString();
                if (!answer.value(QStringLiteral("ok")).toBool()) {
                    told = QStringLiteral(
                               "The changes could not be restored (%1). They stay kept and are "
                               "offered again at the next start. %2")
                               .arg(answer.value(QStringLiteral("error")).toString(), told)
                               .trimmed();
                }
                if (!told.isEmpty()) {
                    showNote(told);
                }
            });
        } else if (box->buttonRole(button) == QMessageBox::DestructiveRole) {
            UnsavedChanges::discard(UnsavedChanges::defaultPath());
        }
    });
    openOffer() = box;
    box->open();
}

}  // namespace

void offerUnsavedChanges() {
    if (offerBeingRead() || openOffer()) {
        return;
    }
    const QString path = UnsavedChanges::defaultPath();
    if (!QFile::exists(path)) {
        return;
    }
    // The file is read (and its offer's text made) off the main thread; the
    // offer opens once it is read.
    offerBeingRead() = true;
    struct Read {
        bool kept = false;
        bool refusedByStore = true;
        QString error;
        QString offerText;
    };
    auto read = std::make_shared<Read>();
    offMainThread(AtQuit::WaitBriefly,
        [path, read] {
            {
                const std::optional<UnsavedChanges::Kept> kept =
                    UnsavedChanges::readLeavingRules(path, &read->error);
                read->kept = kept.has_value();
                if (kept) {
                    read->refusedByStore = kept->refusedByStore;
                    read->offerText = UnsavedChanges::offerText(*kept);
                }
            }
            // A large file's records were let go on this thread, whose
            // allocator would keep their memory for the rest of the run.
            malloc_trim(0);
        },
        [path, read] {
            // A script may have restored or dropped the changes meanwhile.
            if (restoreRunning() || !QFile::exists(path) || openOffer()) {
                offerReadEnded();
                return;
            }
            if (!read->kept && !read->error.isEmpty()) {
                // Never offered, never written over: moved aside, and the user told.
                const QString aside = UnsavedChanges::setAside(path);
                Logger::logWithLevel(Logger::Warning, "the kept changes cannot be read (%@); set aside as %@",
                                     read->error, aside);
                showNote(UnsavedChanges::setAsideText(path, read->error, aside));
            } else if (read->kept && !read->refusedByStore) {
                // The store refused none of them: the last run ended before
                // the file's check could vouch for it. They go back in
                // silence; only what could not is told.
                Logger::logWithLevel(Logger::Info, "giving back the changes kept at the last end");
                restoreUnsavedChanges(
                    [](const QJsonObject& answer) { tellAfterSilentRestore(answer); });
            } else if (read->kept) {
                showOffer(read->offerText);
            }
            offerReadEnded();
        });
}

void stopUnsavedChangesRestore() {
    restoreStop().request_stop();
}

void waitForUnsavedChangesRestore() {
    stopUnsavedChangesRestore();
    // The longest the quit waits for reads of the kept changes.
    constexpr auto readersPatience = std::chrono::milliseconds(500);
    const auto giveUpAt = std::chrono::steady_clock::now() + readersPatience;
    for (KeptChangesWorker& worker : std::exchange(keptChangesWorkers(), {})) {
        if (!worker.done.valid()) {
            continue;
        }
        if (worker.waitedFor) {
            worker.done.wait();
        } else if (worker.done.wait_until(giveUpAt) != std::future_status::ready) {
            // A reader held by its file (a slow or stalled file system) is
            // left to the end of the process: its future is never let go,
            // since letting it go would wait for it all the same.
            Logger::logWithLevel(Logger::Warning, "a read of the kept changes still runs at the end; not waited for");
            new std::shared_future<void>(std::move(worker.done));
        }
    }
}

void registerUnsavedChangesCommands(ControlServer& server) {
    server.registerDeferredCommand(
        QStringLiteral("unsavedChanges"), [](const QJsonObject&, const ControlServer::Reply& reply) {
            auto report = std::make_shared<QJsonObject>();
            offMainThread(AtQuit::WaitBriefly,
                [report] {
                    {
                        QString error;
                        const std::optional<UnsavedChanges::Kept> kept =
                            UnsavedChanges::readLeavingRules(UnsavedChanges::defaultPath(), &error);
                        *report = unsavedChangesReport(kept, error);
                    }
                    malloc_trim(0);
                },
                [report, reply] {
                    const auto answer = [report, reply] {
                        report->insert(QStringLiteral("offered"), !openOffer().isNull());
                        reply(*report);
                    };
                    if (offerBeingRead()) {
                        afterOfferRead().push_back(answer);
                    } else {
                        answer();
                    }
                });
        });
    // The same restore as the offer's, off the main thread: the answer, with
    // the counts, comes once the list shows the restored rules.
    server.registerDeferredCommand(
        QStringLiteral("restoreUnsavedChanges"), [](const QJsonObject&, const ControlServer::Reply& reply) {
            if (openOffer()) {
                openOffer()->close();
            }
            restoreUnsavedChanges(reply);
        });
    server.registerCommand(QStringLiteral("discardUnsavedChanges"), [](const QJsonObject&) {
        const bool removed = UnsavedChanges::discard(UnsavedChanges::defaultPath());
        if (openOffer()) {
            openOffer()->close();
        }
        return QJsonObject{{QStringLiteral("ok"), removed}};
    });
}

}  // namespace keystroke::shell
