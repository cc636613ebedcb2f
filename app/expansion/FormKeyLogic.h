#pragma once
// The keyboard rules of the input form, without any widget: what Return and
// Enter do in each kind of control, which keys the form drops while it opens
// (keys typed before it and the repeats of a key still held), type-to-select
// in a pop-up menu, and the short run-length log of the form's events that
// the expansion's diagnostics keep.
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// --- Return and Enter -------------------------------------------------------------
enum class FormFocusKind { None, SingleLineField, MultiLineField, ComboBox, PopUpMenu, CheckBox, Other };

struct FormReturnKeyFacts {
    bool isKeypadEnter = false;   // else Return
    bool menuOpen = false;        // a menu or a pop-up menu's list is open
    bool comboListOpen = false;   // the list of one of the form's combo boxes is open
    FormFocusKind focus = FormFocusKind::None;
    bool composing = false;       // an input method shows preedit text in the focus
};

enum class FormReturnKeyAction {
    PassOn,           // the key goes to the focused control unchanged
    PassOnAsReturn,   // Enter reaches the open list as Return
    InsertLineFeed,   // the key becomes a line feed in the multi-line field
    Confirm,          // the form is confirmed; the key goes nowhere
};

FormReturnKeyAction formReturnKeyAction(const FormReturnKeyFacts& facts);

// --- Keys while the form opens -----------------------------------------------------
// Drops key presses older than the form's opening, auto-repeats, and presses
// of keys that were already held down when it opened (the desktop repeats a
// held key into whichever window has the keyboard, and the toolkit cannot
// tell the first such repeat from a fresh press), until the first other event
// (a fresh press, a release, a click) ends the filtering.
class FormInitialKeyFilter {
  public:
    enum class Event { KeyPress, KeyRelease, Other };
    // Starts filtering; times are in the clock of the key events' time stamps
    // (0: no time check), keycodes those of the key events.
    void begin(unsigned long openTime, QSet<unsigned> heldKeycodes = {});
    bool active() const { return active_; }
    // True when the event must be dropped.
    bool shouldDrop(Event event, unsigned long timestamp, bool autoRepeat, unsigned keycode = 0);

  private:
    bool active_ = false;
    unsigned long openTime_ = 0;
    QSet<unsigned> held_;
};

// --- Type-to-select in a pop-up menu -----------------------------------------------
class FormTypeToSelect {
  public:
    static constexpr double resetSeconds = 0.75;
    // A key with its text at `seconds` (any monotonic clock): the item to
    // select, or nothing when the key should get the control's own handling.
    std::optional<int> keyTyped(const QString& characters, double seconds, const QStringList& titles);
    const QString& typedString() const { return typed_; }

  private:
    QString typed_;
    std::optional<double> lastKeystroke_;
};

// --- Event log ---------------------------------------------------------------------
// "+", "k", "k", "k", "!" then flush → "+3k!".
class FormEventLog {
  public:
    void start();
    bool exists() const { return exists_; }
    // A null character writes the pending one.
    void log(QChar character);
    void drop() { exists_ = false; }
    const QString& text() const { return text_; }

  private:
    bool exists_ = false;
    QString text_;
    QChar last_;
    std::size_t count_ = 0;
};
