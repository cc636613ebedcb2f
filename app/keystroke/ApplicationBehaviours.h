#pragma once
// How the application in front takes synthetic typing, and the special
// expansion context: a small dictionary describing the focused application,
// window and element, rebuilt for every matched rule. The desktop facts come
// from the window system (EWMH properties of the active window); the focused
// element's role comes from an optional accessibility source and reads
// "unknown" without one.
//
// Secure focus: a known password prompt in front (pinentry, askpass and
// polkit agents, keyring prompters), or a focused element whose role is a
// password field, means nothing typed may be kept.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "keystroke/ExpansionDecision.h"

class Abbreviation;
class LWAppSettings;

namespace platform {
class WindowSystem;
}

namespace keystroke {

// The role of the focused element, when an accessibility service can tell.
class FocusedRoleSource {
  public:
    virtual ~FocusedRoleSource() = default;
    virtual std::optional<QString> focusedElementRole() = 0;
};

// The one owner of "which window do the keys go to". The reading, settled
// here once for the whole program:
// - under a window manager, the top-level client window named in
//   _NET_ACTIVE_WINDOW: the manager moves the keyboard focus and announces
//   the window it gave it to (the input focus itself often sits on a child
//   window or, with some toolkits, on a frame);
// - without a window manager (no active window named), the window holding
//   the keyboard focus, walked up to its client window;
// - a window of this program holding the keyboard focus wins over both: a
//   manager announces our windows late, and without one the active window
//   may name a window long gone.
// The facts are kept between desktop changes so that the keystroke path
// reads them without asking the X server; every reading is published to the
// process model, so the per-application settings an expansion goes by, the
// status and the "frontApplication" command name the same window as the
// matcher.
class FrontApplicationTracker {
  public:
    FrontApplicationTracker(platform::WindowSystem* windows, pid_t ownPid);
    void setFocusedRoleSource(std::shared_ptr<FocusedRoleSource> source) { roles_ = std::move(source); }
    // Reads the facts again (on every desktop change, and on demand); true
    // when the keys now go to another window (or process) than before.
    bool refresh();
    // Hands the desktop news that has already arrived to its handlers now
    // (a key typed right after a switch must not be counted for the window
    // before it); the news of a switch reaches the program before the keys
    // typed after it.
    void takeArrivedNews();
    // While our own application is in front, reads the facts again when a
    // window system can say otherwise; true when it asked.
    bool recheckOwnFront();
    // Reads the facts again when a window system can say where the keys
    // go (a key typed right after a switch may come before its news);
    // true when it asked.
    bool recheck();
    // Tests and the simulated session set the facts directly.
    void setFacts(const FrontApplicationFacts& facts) { facts_ = facts; }
    const FrontApplicationFacts& facts() const { return facts_; }
    bool isOwnApplication() const { return facts_.pid > 0 && facts_.pid == ownPid_; }

  private:
    platform::WindowSystem* windows_;
    pid_t ownPid_;
    std::shared_ptr<FocusedRoleSource> roles_;
    FrontApplicationFacts facts_;
};

class ApplicationBehaviours {
  public:
    // --- Secure focus -----------------------------------------------------------
    // Whether the window or the focused element is a password prompt.
    static bool isKnownPasswordPrompt(const FrontApplicationFacts& facts);

    // --- Per-application behaviour (settings of the front application) -----------
    static bool applicationRequiresBackspace();
    static bool applicationSelectLastCharacterBeforeBackspace();
    static int applicationTypeKeyBeforeBackspace();
    static bool applicationPastesWithControlKey();
    static bool applicationCanJumpByWords();
    static bool applicationCanJumpByLines();
    static bool applicationCanJumpByParagraphs();
    static bool applicationSpecialLastCharacter();

    // --- Special expansion context ------------------------------------------------
    // The context for a matched rule in the front application.
    static QVariantMap specialExpansionContextForAbbreviation(const Abbreviation& rule,
                                                              const FrontApplicationFacts& facts,
                                                              bool axContextCheck = true);
    // Whether expansion must not happen in that context (launcher search
    // fields that are not main windows).
    static bool specialExpansionContextDisabled(const QVariantMap& context);
    // Whether the abbreviation must be removed with backspaces (a dialog or
    // a sheet in front); records "must backspace".
    static bool inBackspaceSituation(QVariantMap& context);
    // Whether the expansion must be pasted (notification banners).
    static bool contextRequiresClipboard(const QVariantMap& context);

    // --- Keys -----------------------------------------------------------------------
    // The key that types the label's letter at level 1 on the current
    // layout (the paste key for "v"); else the default key code, which is
    // the key's place on the first Latin group of a PC keyboard.
    static int shortcutKeyCodeForKey(const QString& label, int defaultKeyCode);
};

}  // namespace keystroke
