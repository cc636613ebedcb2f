#pragma once
// The one keeper of the user's clipboard around pasted expansions. Before an
// expansion pastes, the user's contents are saved (read on another thread,
// with a time limit per type and in all); the expansion's pieces are then
// published with marker types that keep clipboard managers from recording
// them, and served only when the receiving application asks, which also
// tells the output that the paste has been read. A while after the last
// paste has been read the saved contents are put back, unless someone else
// wrote to the clipboard in the meantime: then their contents stay and the
// copy is forgotten. A receiver that asks late (a busy machine) still gets
// the expansion: the restore waits for its read, up to `unreadRestoreCap`
// after the publish when no read ever comes.
//
// Every decision runs on the main thread; the timers come from a factory so
// that tests run them on a fake clock.
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "keystroke/ExpansionPieces.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"

class LWDefaults;

namespace keystroke {

class ManagerTimer {
  public:
    virtual ~ManagerTimer() = default;
    virtual void start(std::chrono::nanoseconds after, std::function<void()> fire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};
using TimerFactory = std::function<std::unique_ptr<ManagerTimer>()>;
// Timers of the Qt event loop.
TimerFactory qtTimerFactory();

class LWPasteboardManager {
  public:
    struct Options {
        bool savingEnabled = true;        // `LWPasteboardSavingEnabled`
        double restoreExtraDelay = 0;     // `LWPasteboardRestoreExtraDelay`
        QString restoreSound;             // `clipRestoreSound`
        QString executableName = QStringLiteral("quillmate");
        platform::ClipboardSaveLimits limits;
        std::function<void(const QString&)> playSound;
    };
    // The marker types, in the order they are added (each goes to the front).
    static const QStringList& transientTypes();
    static bool isTransientType(const QString& type);

    LWPasteboardManager(platform::Clipboard& clipboard, const platform::Clock& clock,
                        TimerFactory timers);
    ~LWPasteboardManager();
    LWPasteboardManager(const LWPasteboardManager&) = delete;
    LWPasteboardManager& operator=(const LWPasteboardManager&) = delete;

    void setOptions(Options options) { options_ = std::move(options); }
    // Takes the clipboard settings of one expansion (the time limits of a
    // save, whether to save at all, the restore's extra delay and sound);
    // the executable name and the sound player stay.
    void useOutputSettings(const OutputSettings& settings);
    // The limits of a save from the settings' seconds; a value that is not
    // a usable number of seconds gives the built-in limit.
    static platform::ClipboardSaveLimits saveLimitsFrom(const OutputSettings& settings);
    // When the keystroke road starts: the user's clipboard settings first,
    // then the periodic save every `pasteboardSaveInterval` seconds (read
    // once; 0, absent or not a number of seconds: off). Each periodic save
    // reads the user's clipboard settings again, so that one between
    // expansions follows a change of them. The defaults outlive the keeper.
    void startWithUserDefaults(LWDefaults& defaults);
    const Options& options() const { return options_; }
    platform::Clipboard& clipboard() { return clipboard_; }

    // --- Saving
    // Saves the user's contents unless a valid copy exists. `done` hears
    // whether a paste may go ahead: false after a second failure (the owner
    // did not answer, or a type timed out), when nothing is saved and the
    // paste would lose the user's clipboard. A pending restore is left alone
    // and answers true: the copy taken before it is still the user's.
    void saveContents(std::function<void(bool pasteMayGoAhead)> done);
    bool isSaving() const { return saving_; }
    bool savedContentsValid() const;
    void forgetSavedContents();
    std::optional<platform::ClipboardContents> savedContents() const { return saved_; }
    long savedChangeCount() const { return savedChangeCount_; }
    // Saves every interval seconds while nothing else is going on; 0: off.
    void setPeriodicSaveInterval(double seconds);
    double periodicSaveInterval() const { return periodicInterval_; }

    // --- Publishing
    // Puts the pieces' contents on the clipboard with the marker types in
    // front; every content type is served on request.
    // primaryToo: the same contents become the primary selection as well,
    // for programs that paste that one (xterm's Shift-Insert).
    long publish(const PieceClipboard& contents, bool primaryToo = false);
    // True once a reader asked for a content type of what was published and
    // the answer reached it: while an answer is on its way (its reader has
    // not taken it), a key sent after the paste could arrive before the
    // pasted text. A reader that does not say it took the answer holds
    // nothing up for longer than the cap.
    bool deliveredPromise() const;
    // The keys that overtook an answer went out within a millisecond of it
    // (the server then served their connection first); an editor under load
    // took its answer within 80 ms. By the cap an answer has long been
    // served, and a reader that never reports taking it slows only its own
    // pastes.
    static constexpr std::chrono::milliseconds answerTakenCap{500};
    // What we published is still on the clipboard, nobody has read it yet
    // and the cap has not passed: replacing it now (by a restore or the
    // next publish) would leave a late paste with other contents.
    bool publishedContentsUnread() const;
    // How long after a publish nobody's read is waited for.
    static constexpr std::chrono::seconds unreadRestoreCap{10};
    // Between a read and a restore asked for at once (a click): a reader
    // may ask for a second type right after the first.
    static constexpr std::chrono::milliseconds settleAfterRead{100};
    long publishedChangeCount() const { return publishedChangeCount_; }

    // --- Restoring
    void restoreSavedContentUnconditionally();
    // Restores d seconds (plus the extra delay) after the published contents
    // have been read, unless the clipboard changes before; a change since
    // the last publish forgets the copy now. Contents still unread now
    // are restored d seconds after their first read, or at the cap.
    void restoreSavedContentWithDelay(double seconds);
    bool hasPendingDelayedRestore() const { return restorePending_; }
    void cancelDelayedRestore();
    // Carries out a pending delayed restore now (with the restore sound);
    // while the published contents are unread, right after their read.
    void performDelayedRestore();
    // Before the application quits: a pending restore happens now, so that
    // the clipboard manager, which the clipboard hands its contents to when
    // the application's clipboard goes away (SAVE_TARGETS, done by Qt's X11
    // clipboard), keeps the user's copy.
    void applicationWillQuit();

  private:
    // The user's own clipboard settings, which hold whatever the front
    // application is.
    void useUserClipboardSettings(const OutputSettings& settings);
    void startSave(int attempt, std::function<void(bool)> done);
    void handleDelayedRestore();
    void restoreContents();
    // (Re)arms the pending restore's timer.
    void armDelayedRestore(std::chrono::nanoseconds after);
    // A reader asked for a content type of what was published.
    void contentsRead(const QString& type);

    platform::Clipboard& clipboard_;
    const platform::Clock& clock_;
    TimerFactory timers_;
    Options options_;
    std::optional<platform::ClipboardContents> saved_;
    long savedChangeCount_ = -1;
    long publishedChangeCount_ = 0;
    long changeCountBeforeRestore_ = 0;
    bool delivered_ = false;
    platform::Clock::Monotonic deliveredAt_{};
    platform::Clock::Monotonic publishedAt_{};
    unsigned publishNumber_ = 0;
    bool restorePending_ = false;
    // The pending restore's delay after a read.
    std::chrono::nanoseconds restoreAfterRead_{};
    // A click or a new expansion asked for the restore while unread.
    bool restoreRightAfterRead_ = false;
    std::shared_ptr<std::function<void()>> periodicTick_;
    bool saving_ = false;
    std::vector<std::function<void(bool)>> waitingForSave_;
    double periodicInterval_ = 0;
    std::unique_ptr<ManagerTimer> delayedRestore_;
    std::unique_ptr<ManagerTimer> periodicSave_;
    std::unique_ptr<ManagerTimer> retry_;
    LWDefaults* userDefaults_ = nullptr;
    // Guards callbacks that arrive after the manager is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace keystroke
