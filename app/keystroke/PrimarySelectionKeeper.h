#pragma once
// The user's primary selection (what a middle click pastes on X11) around an
// expansion that changes it. Deleting the typed abbreviation by selecting it
// with Shift+Left makes the application's selection the primary one, and a
// terminal pasting with Shift+Insert takes the expansion from it. Before the
// first such step of an expansion the user's selection is read (on another
// thread, with a time limit); a while after the expansion it is put back,
// when its owner changed in between, as the clipboard is. A copy this
// keeper put back stays valid while nobody else takes the selection, so the
// next expansion need not read it again.
#include <functional>
#include <memory>
#include <optional>

#include "keystroke/LWPasteboardManager.h"
#include "platform/Clipboard.h"

namespace keystroke {

class PrimarySelectionKeeper {
  public:
    // How long an expansion waits for the read before it goes on.
    static constexpr double saveWaitSeconds = 0.8;
    // After an expansion that deleted by selecting: long enough for the
    // application to have handled the keys that selected.
    static constexpr double settleSeconds = 0.3;

    PrimarySelectionKeeper(platform::Clipboard& clipboard, TimerFactory timers);
    ~PrimarySelectionKeeper();
    PrimarySelectionKeeper(const PrimarySelectionKeeper&) = delete;
    PrimarySelectionKeeper& operator=(const PrimarySelectionKeeper&) = delete;

    // Before an expansion's first step that changes the selection; further
    // calls until the expansion ends do nothing. A restore still pending
    // from the expansion before is called off: its copy is the user's.
    void save();
    bool isSaving() const { return saving_; }
    // After the expansion: the copy goes back `seconds` later, unless the
    // selection's owner did not change. A read that is still running now
    // came too late to be trusted and is dropped. While `holdWhile` answers
    // true when the time comes (a paste from the selection not read yet),
    // the restore waits on; the caller bounds how long it answers true.
    void restoreAfter(double seconds, std::function<bool()> holdWhile = {});
    void restoreNow();
    bool hasPendingRestore() const;
    std::optional<platform::ClipboardContents> savedContents() const { return saved_; }

  private:
    void armRestore(double seconds, std::function<bool()> holdWhile);

    platform::Clipboard& clipboard_;
    TimerFactory timers_;
    std::unique_ptr<ManagerTimer> timer_;
    std::optional<platform::ClipboardContents> saved_;
    long savedCount_ = -1;     // the count the copy belongs to
    long restoredCount_ = -1;  // the count right after the copy went back
    bool inExpansion_ = false;
    bool saving_ = false;
    unsigned readNumber_ = 0;  // tells a dropped read's answer from the current one
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace keystroke
