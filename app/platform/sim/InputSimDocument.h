#pragma once
// The focused text field of the simulated session. It applies key presses
// the way a Linux text field does: characters through the current layout
// (dead keys included), Backspace and Delete, selections with Shift, word
// jumps with Control and the arrows, Home and End, Control-A/C/X/V with the
// simulated clipboard. Caret and selection count UTF-16 units.
#include <QString>

#include <cstdint>

#include "platform/KeyboardLayout.h"

namespace platform::sim {

class ClipboardSim;

class InputSimDocument {
  public:
    InputSimDocument(const KeyboardLayoutSource& layouts, ClipboardSim& clipboard);

    // A key press (key up does nothing) with event-form modifier flags.
    void applyKey(int keyCode, std::uint64_t modifierFlags);
    // Text that arrives without a key of the layout (a spare keycode).
    void insertText(const QString& text);

    void setText(const QString& text, qsizetype caret = -1);
    void select(qsizetype anchor, qsizetype caret);
    const QString& text() const { return text_; }
    qsizetype caret() const { return caret_; }
    qsizetype selectionStart() const { return std::min(anchor_, caret_); }
    qsizetype selectionEnd() const { return std::max(anchor_, caret_); }
    QString selectedText() const;
    bool hasPendingDeadKey() const { return deadKeyState_ != 0; }

  private:
    void moveCaret(qsizetype position, bool extend);
    void deleteSelection();
    qsizetype previousPosition(qsizetype from) const;
    qsizetype nextPosition(qsizetype from) const;
    qsizetype previousWordStart(qsizetype from) const;
    qsizetype nextWordEnd(qsizetype from) const;
    void copySelection();

    const KeyboardLayoutSource& layouts_;
    ClipboardSim& clipboard_;
    QString text_;
    qsizetype caret_ = 0;
    qsizetype anchor_ = 0;
    std::uint32_t deadKeyState_ = 0;
};

}  // namespace platform::sim
