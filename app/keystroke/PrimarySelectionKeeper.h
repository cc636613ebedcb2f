#pragma once
// The user's primary selection (what a middle click pastes on X11) around an
// expansion that changes it. Deleting the typed abbreviation by selecting it
// with Shift+Left makes the application's selection the primary one, and a
// terminal pasting with Shift+Insert takes the expansion from it. Before the
// first such step of an expansion the user's selection is read (on another
// thread, with a time limit); a while after the expansion it is put back,
// when its owner changed in between, as the clipboard is. A copy this
// keeper put back stays valid while nobody else takes the selection, so the
// next expansion need not read it again. An expansion that begins while
// the copy of the one before still waits to go back keeps that copy only
// while the selection is still that expansion's doing; one the person (or
// another program) made since is read, and is what goes back after it.
//
// Only what the expansion itself left there is undone: the selection is
// read again before the copy goes back, and it goes back only while the
// selection has no owner, offers no text, or holds text the expansion's own
// steps put there (what its keys selected, or what it pasted). A selection
// the person made meanwhile (a line selected right after the expansion, a
// word double-clicked, another program's take) is theirs: it stays, and
// the copy is dropped. An owner that does not answer the read in time (an
// application slow on a busy machine) is trusted only when it took the
// selection while the expansion's keys played and nobody took it since.
// A read that found nothing at all (no owner, or one listing no types)
// lets the copy go back only while the display says nobody owns it: the
// count hears of another program's take only after a while, and a take
// made while the keeper read is that program's.
//
// Some applications take the selection again late, after the copy went back
// (a browser answering the selecting keys in several steps, an editor busy
// on a loaded machine). For a short while after a restore, or after finding
// the selection untouched when it would restore, the keeper watches: once such a take has stopped
// (the owner did not change for one look), it is read, and the copy goes
// back again when the take is the expansion's own. The watch ends with the
// next expansion, and after a bounded number of restores an application
// that keeps taking it is left alone.
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "keystroke/LWPasteboardManager.h"
#include "platform/Clipboard.h"

namespace keystroke {

// What an expansion's own steps may leave as the primary selection.
struct OwnPrimaryTexts {
    // The typed text that the removal by selection selects, in full (an
    // application may take it in steps, each a part of it from its end,
    // or without its last character when the caret stepped over that
    // first); empty when it is not known.
    QString selected;
    // How many characters the keys select when the text is not known.
    qsizetype selectedLength = 0;
    // Texts pasted through the selection.
    QStringList pasted;
};

class PrimarySelectionKeeper {
  public:
    // How long an expansion waits for the read before it goes on.
    static constexpr double saveWaitSeconds = 0.8;
    // After an expansion that deleted by selecting: long enough for the
    // application to have handled the keys that selected.
    static constexpr double settleSeconds = 0.3;
    // How long after a restore a late take of the application is undone,
    // how often the watch looks, and how often it restores at most.
    static constexpr double lateTakeWatchSeconds = 2.0;
    static constexpr double lateTakeLookSeconds = 0.1;
    static constexpr int maxLateRestores = 4;
    // How often a selection that changes while it is read is read again.
    static constexpr int maxCheckReads = 3;

    PrimarySelectionKeeper(platform::Clipboard& clipboard, TimerFactory timers);
    ~PrimarySelectionKeeper();
    PrimarySelectionKeeper(const PrimarySelectionKeeper&) = delete;
    PrimarySelectionKeeper& operator=(const PrimarySelectionKeeper&) = delete;

    // Before an expansion's first step that changes the selection; further
    // calls until the expansion ends only add to the texts of its own. A
    // restore still pending from the expansion before is called off: its
    // copy is the user's.
    void save(const OwnPrimaryTexts& own = {});
    bool isSaving() const { return saving_; }
    // After the expansion: the copy goes back `seconds` later, unless the
    // selection's owner did not change or the selection is the person's
    // now. A read that is still running now came too late to be trusted
    // and is dropped. While `holdWhile` answers true when the time comes
    // (a paste from the selection not read yet), the restore waits on; the
    // caller bounds how long it answers true.
    void restoreAfter(double seconds, std::function<bool()> holdWhile = {});
    // How long ago the person last pressed a key: a selection whose owner
    // does not answer is the person's once they typed after the expansion.
    void setSinceLastPersonKey(std::function<std::chrono::milliseconds()> since) {
        sinceLastPersonKey_ = std::move(since);
    }
    void restoreNow();
    // A restore is still to come (its time, or the read that decides it).
    bool hasPendingRestore() const;
    // Whether a late take of the selection would still be undone.
    bool isWatchingForLateTakes() const;
    std::optional<platform::ClipboardContents> savedContents() const { return saved_; }
    // Whether the expansion's own steps may have left `text` there.
    bool isOwnText(const QString& text) const;
    static bool isOwnText(const QString& text, const OwnPrimaryTexts& own);

  private:
    // An expansion begins while the copy of the one before waits to go
    // back: the copy stays when the selection is still that expansion's
    // doing, else the selection as it is now is saved in its place.
    void keepOrSaveAfterPending(const OwnPrimaryTexts& before);
    void armRestore(double seconds, std::function<bool()> holdWhile);
    // Reads what the selection holds now and puts the copy back only when
    // it is the expansion's own; `late`: a take seen by the watch.
    void putBackIfOwn(bool late, int readsLeft = maxCheckReads);
    // Puts the copy back and starts (or goes on with) the watch for late
    // takes.
    void putBack();
    // The person's selection now: the copy is no longer theirs to get back.
    void leaveToPerson(long count, const QString& why);
    // Watches for late takes from the count now in restoredCount_.
    void watchFromNow();
    void watchLateTakes();
    void stopWatch();

    platform::Clipboard& clipboard_;
    TimerFactory timers_;
    std::unique_ptr<ManagerTimer> timer_;
    std::unique_ptr<ManagerTimer> watch_;
    int watchLooksLeft_ = 0;
    int lateRestoresLeft_ = 0;
    long lastLookCount_ = -1;  // the count the watch saw at its last look
    std::optional<platform::ClipboardContents> saved_;
    long savedCount_ = -1;     // the count the copy belongs to
    long restoredCount_ = -1;  // the count right after the copy went back
    long endCount_ = -1;       // the count when the expansion ended
    std::chrono::steady_clock::time_point endedAt_{};
    std::function<std::chrono::milliseconds()> sinceLastPersonKey_;
    // The person pressed a key after the expansion ended.
    bool personTypedSinceEnd() const;
    OwnPrimaryTexts own_;
    bool inExpansion_ = false;
    bool saving_ = false;
    bool checking_ = false;    // a read decides whether the copy goes back
    unsigned readNumber_ = 0;  // tells a dropped read's answer from the current one
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace keystroke
