#pragma once
// A field that records one key with its modifiers, for the global hot keys
// of the settings and for key markers. It keeps the virtual key code and the
// event-form modifier flags (Shift 0x20000, Control 0x40000, Alt as Option
// 0x80000, Super as Command 0x100000) and shows them with the usual symbols
// and the key's label on the current layout.
//
// Keys of the zones in zonesRequiringModifiers (typing keys, special keys
// and navigation by default) are taken only with Control or Super; function
// keys and the keypad may stand alone. Backspace or Delete alone clear the
// field; Tab alone moves the focus, unless this field takes Tab alone as a
// key. Ctrl and Super combinations reach the field before any menu or
// shortcut of the window.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class LWKeyboard;
class QKeyEvent;
class QToolButton;

namespace editor::sheets {

class LWHotkeyField : public QWidget {
    Q_OBJECT
  public:
    // One key press as the field judges it.
    struct KeyInput {
        int keyCode = -1;
        std::uint64_t flags = 0;  // event-form modifier flags
        char16_t character = 0;   // the key's one character (Tab, Backspace, ...), else 0
    };
    static constexpr std::uint16_t kDefaultZoneMask = 0x87;

    explicit LWHotkeyField(QWidget* parent = nullptr);
    ~LWHotkeyField() override;

    std::uint64_t modifiers() const { return modifiers_; }
    void setModifiers(std::uint64_t modifiers);
    int keyCode() const { return keyCode_; }
    void setKeyCode(int keyCode);
    std::uint16_t zonesRequiringModifiers() const { return zoneMask_; }
    // Bit 128 (every code the layout zones do not name) is always added.
    void setZonesRequiringModifiers(std::uint16_t mask) { zoneMask_ = mask | 128; }
    bool backspaceClears() const { return backspaceClears_; }
    void setBackspaceClears(bool clears) { backspaceClears_ = clears; }
    QString placeholderString() const { return placeholder_; }
    void setPlaceholderString(const QString& text);
    // The layout that labels keys; null: the current one.
    void setKeyboard(std::shared_ptr<const LWKeyboard> keyboard);

    bool modifiersRequiredForKey(int keyCode) const;
    QString modifierString() const;
    QString keyString() const;
    // Modifiers and key; a key the layout cannot label is forgotten here.
    QString string();
    QString menuKeyEquivalent() const;
    // "<modifiers>,<key code>", empty without a key. A text that is not two
    // comma-separated parts reads as no key.
    QString serializedDescription() const;
    void setSerializedDescription(const QString& text);

    // Records the key; true when the press was taken (also when it moved
    // the focus or cleared the field).
    bool setKeyFromInput(const KeyInput& input);
    // The virtual key code and flags of a toolkit key event: the X keycode
    // when the event has one, else the toolkit key on a US keyboard.
    static std::optional<KeyInput> keyInputFromEvent(const QKeyEvent& event);
    void clear();

    // Another program holds the recorded combination: the field says so
    // until the next key is recorded. Empty: not taken.
    void setTakenReason(const QString& reason);
    QString takenReason() const { return taken_; }
    // The key just recorded was not taken (another of our shortcuts holds
    // it): the field shows `note` in place of its key, and the reason as its
    // tool tip, until it loses the focus or records another key. The key it
    // held stays.
    void setRefusal(const QString& note, const QString& reason);
    QString refusalNote() const { return refusal_; }

    QSize sizeHint() const override;

  Q_SIGNALS:
    void hotkeyChanged(editor::sheets::LWHotkeyField* field);
    void focusChanged(editor::sheets::LWHotkeyField* field, bool focused);

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::shared_ptr<const LWKeyboard> keyboard() const;
    void changed();

    std::uint64_t modifiers_ = 0;
    int keyCode_ = -1;
    std::uint16_t zoneMask_ = kDefaultZoneMask;
    bool backspaceClears_ = true;
    QString placeholder_ = QStringLiteral("---");
    QString taken_;
    QString refusal_;
    std::shared_ptr<const LWKeyboard> keyboard_;
    QToolButton* clearButton_ = nullptr;
};

}  // namespace editor::sheets
