#pragma once
// What the keystroke state machine hands to the expansion output once it has
// decided that an abbreviation was just completed: the rule, how much of the
// text before the caret belongs to it, the key that ended it and the facts
// of the front application. The output deletes `deleteCount` UTF-16 units,
// inserts the expansion and, when `retypeTerminator` is set, types the
// terminator again after it.
//
// On X11 the capture only listens: every key, the terminator included, has
// already reached the focused window when the decision is made. So the
// terminator is part of what is deleted and comes back after the expansion,
// and the user's keys typed meanwhile are held back by the capture from the
// moment of the decision until the output reports the decision finished.
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

#include <sys/types.h>

class Abbreviation;
class AbbreviationSet;

namespace keystroke {

// The front application and its focused window at the moment of the
// decision, as far as the desktop tells.
struct FrontApplicationFacts {
    pid_t pid = -1;
    unsigned long window = 0;  // the active window, 0 when none
    QString instanceName;      // first WM_CLASS string
    QString className;         // second WM_CLASS string
    QString executableName;    // of the window's process
    QString title;             // _NET_WM_NAME (WM_NAME when absent)
    QString windowType;        // _NET_WM_WINDOW_TYPE without its prefix, e.g. "NORMAL", "DIALOG"
    bool modal = false;        // _NET_WM_STATE_MODAL
    bool fullScreen = false;   // _NET_WM_STATE_FULLSCREEN
    QString focusedRole;       // role of the focused element (AT-SPI), "unknown" when unseen
    // The top-level window (a child of the root) the keyboard focus is in,
    // 0 when not known: a key that went elsewhere was typed elsewhere.
    unsigned long focusTopLevel = 0;

    // The name the per-application settings and set assignments use: the
    // window class, else the instance name, else the executable.
    QString applicationName() const {
        if (!className.isEmpty())
            return className;
        if (!instanceName.isEmpty())
            return instanceName;
        return executableName;
    }
    bool operator==(const FrontApplicationFacts&) const = default;
};

struct ExpansionDecision {
    // How the abbreviation was completed.
    enum class Trigger {
        WordCharacter,  // its last character (a rule that needs no word end)
        Terminator,     // a space, punctuation, Return, Tab or Enter after it
        Modifier,       // a lone modifier press recorded as its character
        ByName,         // asked for by name (no typing to delete)
    };

    std::uint64_t serial = 0;  // identifies the decision when it is finished
    std::shared_ptr<Abbreviation> rule;
    AbbreviationSet* set = nullptr;  // the rule's set, null when it has none
    Trigger trigger = Trigger::WordCharacter;
    QString matchedText;  // what the rule matched at the end of the typed text
    int matchLength = 0;  // UTF-16 units of the abbreviation in the window
    // UTF-16 units before the caret to remove: the match, plus the
    // terminator when it reached the window (always so on X11).
    int deleteCount = 0;
    char16_t terminator = 0;            // 0 without one
    int terminatorKeyCode = -1;         // virtual key code of the terminator key
    std::uint64_t terminatorFlags = 0;  // its modifier flags (event form)
    bool retypeTerminator = false;      // type the terminator again after the expansion
    // Characters the user typed after the abbreviation (and its terminator)
    // that reached the window before the hold took effect: part of what is
    // deleted, and typed again after the expansion (and the terminator).
    QString typedAfter;
    // A rule chosen in quick search's suggestion mode: the typed characters
    // before the caret that it replaces.
    std::int64_t suggestionMatchLength = 0;
    FrontApplicationFacts application;
    // The special expansion context built for the match (focused
    // application, window, element role ...).
    QVariantMap context;
};

// Where decisions go: the expansion output. It must end every decision with
// KeystrokeStateMachine::decisionFinished (also when it expands nothing), so
// that the keys held back for it are given back.
class ExpansionDecisionSink {
  public:
    virtual ~ExpansionDecisionSink() = default;
    virtual void expand(const ExpansionDecision& decision) = 0;
    // A decision not yet played was overtaken (a key reached the window
    // before the hold took effect): nothing may be typed for it.
    virtual void cancel(std::uint64_t /*serial*/) {}
    // A key typed on reached the window after the abbreviation while the
    // output had not begun yet (a keyboard that no hold keeps, such as the
    // one our output types on): true when the output takes `typed` along,
    // deleting it with the abbreviation and typing it again after the
    // expansion; false when the output has begun (it is overtaken then).
    virtual bool takeAlong(std::uint64_t /*serial*/, const QString& /*typed*/) { return false; }
    // Whether the decision's program is queued and plays (its keys go out).
    virtual bool playing(std::uint64_t /*serial*/) const { return false; }
    // Keys typed on that no hold keeps landed among the output's keys of a
    // decision that played: `backspaces` and `text` make the window read
    // the expansion and then those keys. True when queued; the decision is
    // finished again once it played.
    virtual bool mend(std::uint64_t /*serial*/, int /*backspaces*/, const QString& /*text*/) {
        return false;
    }
    // The output's keys have not all come back yet: finish the decision
    // again a moment later.
    virtual void finishLater(std::uint64_t /*serial*/) {}
    // The decision waits for the focus to settle after a window manager's
    // switch (KeystrokeStateMachine::checkFocusSettled): ask again in a
    // moment.
    virtual void checkFocusLater(std::uint64_t /*serial*/) {}
    // The decision is being finished now (its last echo came back): a
    // finish asked for later is no longer wanted.
    virtual void cancelFinishLater() {}
};

}  // namespace keystroke
