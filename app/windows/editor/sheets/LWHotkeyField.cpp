#include "windows/editor/sheets/LWHotkeyField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolButton>

#include <utility>

#include "keystroke/LWKeyboard.h"
#include "keystroke/shell/HotKeyLabels.h"
#include "keystroke/shell/HotKeyRules.h"
#include "platform/KeyCodes.h"

namespace editor::sheets {

namespace {

using namespace platform::keys;

constexpr std::uint64_t kControlOptionCommand = kEventControl | kEventOption | kEventCommand;
constexpr char16_t kBackspaceCharacter = 0x7F;
constexpr char16_t kForwardDeleteCharacter = 0xF728;
constexpr char16_t kTabCharacter = 0x09;
constexpr char16_t kBackTabCharacter = 0x19;

// Toolkit keys to virtual key codes, by their place on a US keyboard: the
// offscreen platform and synthetic events carry no X keycode.
int keyCodeForQtKey(int key, bool keypad) {
    if (keypad) {
        switch (key) {
            case Qt::Key_0: return 82;
            case Qt::Key_1: return 83;
            case Qt::Key_2: return 84;
            case Qt::Key_3: return 85;
            case Qt::Key_4: return 86;
            case Qt::Key_5: return 87;
            case Qt::Key_6: return 88;
            case Qt::Key_7: return 89;
            case Qt::Key_8: return 91;
            case Qt::Key_9: return 92;
            case Qt::Key_Period: case Qt::Key_Comma: return 65;
            case Qt::Key_Asterisk: return 67;
            case Qt::Key_Plus: return 69;
            case Qt::Key_Slash: return 75;
            case Qt::Key_Minus: return 78;
            case Qt::Key_Equal: return 81;
            case Qt::Key_Enter: return 76;
            case Qt::Key_Clear: return 71;
            default: break;
        }
    }
    static const std::pair<int, int> table[] = {
        {Qt::Key_A, 0},  {Qt::Key_S, 1},  {Qt::Key_D, 2},  {Qt::Key_F, 3},  {Qt::Key_H, 4},
        {Qt::Key_G, 5},  {Qt::Key_Z, 6},  {Qt::Key_X, 7},  {Qt::Key_C, 8},  {Qt::Key_V, 9},
        {Qt::Key_B, 11}, {Qt::Key_Q, 12}, {Qt::Key_W, 13}, {Qt::Key_E, 14}, {Qt::Key_R, 15},
        {Qt::Key_Y, 16}, {Qt::Key_T, 17}, {Qt::Key_1, 18}, {Qt::Key_2, 19}, {Qt::Key_3, 20},
        {Qt::Key_4, 21}, {Qt::Key_6, 22}, {Qt::Key_5, 23}, {Qt::Key_Equal, 24},
        {Qt::Key_9, 25}, {Qt::Key_7, 26}, {Qt::Key_Minus, 27}, {Qt::Key_8, 28},
        {Qt::Key_0, 29}, {Qt::Key_BracketRight, 30}, {Qt::Key_O, 31}, {Qt::Key_U, 32},
        {Qt::Key_BracketLeft, 33}, {Qt::Key_I, 34}, {Qt::Key_P, 35}, {Qt::Key_Return, 36},
        {Qt::Key_L, 37}, {Qt::Key_J, 38}, {Qt::Key_Apostrophe, 39}, {Qt::Key_K, 40},
        {Qt::Key_Semicolon, 41}, {Qt::Key_Backslash, 42}, {Qt::Key_Comma, 43},
        {Qt::Key_Slash, 44}, {Qt::Key_N, 45}, {Qt::Key_M, 46}, {Qt::Key_Period, 47},
        {Qt::Key_Tab, 48}, {Qt::Key_Backtab, 48}, {Qt::Key_Space, 49},
        {Qt::Key_QuoteLeft, 50}, {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53},
        {Qt::Key_Enter, 76}, {Qt::Key_Insert, 114}, {Qt::Key_Help, 114}, {Qt::Key_Home, 115},
        {Qt::Key_PageUp, 116}, {Qt::Key_Delete, 117}, {Qt::Key_End, 119},
        {Qt::Key_PageDown, 121}, {Qt::Key_Left, 123}, {Qt::Key_Right, 124},
        {Qt::Key_Down, 125}, {Qt::Key_Up, 126},
    };
    for (const auto& [qtKey, code] : table) {
        if (qtKey == key) {
            return code;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) {
        static const int functionCodes[] = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                            103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
        return functionCodes[key - Qt::Key_F1];
    }
    return -1;
}

std::uint64_t flagsForQtModifiers(Qt::KeyboardModifiers modifiers) {
    std::uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier) flags |= kEventShift;
    if (modifiers & Qt::ControlModifier) flags |= kEventControl;
    if (modifiers & Qt::AltModifier) flags |= kEventOption;
    if (modifiers & Qt::MetaModifier) flags |= kEventCommand;
    return flags;
}

}  // namespace

LWHotkeyField::LWHotkeyField(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setMinimumHeight(26);
    clearButton_ = new QToolButton(this);
    clearButton_->setText(QStringLiteral("×"));
    clearButton_->setAutoRaise(true);
    clearButton_->setFocusPolicy(Qt::NoFocus);
    clearButton_->setToolTip(QStringLiteral("Clear the shortcut"));
    clearButton_->hide();
    connect(clearButton_, &QToolButton::clicked, this, [this] {
        clear();
        setFocus(Qt::OtherFocusReason);
    });
}

LWHotkeyField::~LWHotkeyField() = default;

void LWHotkeyField::setModifiers(std::uint64_t modifiers) {
    modifiers_ = modifiers;
    update();
}

void LWHotkeyField::setKeyCode(int keyCode) {
    keyCode_ = keyCode;
    clearButton_->setVisible(keyCode_ != -1);
    update();
}

void LWHotkeyField::setPlaceholderString(const QString& text) {
    placeholder_ = text;
    update();
}

void LWHotkeyField::setKeyboard(std::shared_ptr<const LWKeyboard> keyboard) {
    keyboard_ = std::move(keyboard);
    update();
}

std::shared_ptr<const LWKeyboard> LWHotkeyField::keyboard() const {
    if (keyboard_) {
        return keyboard_;
    }
    return LWKeyboard::currentKeyboard();
}

bool LWHotkeyField::modifiersRequiredForKey(int keyCode) const {
    return keystroke::shell::HotKeyRules::needsControlOrSuper(keyCode, zoneMask_);
}

QString LWHotkeyField::modifierString() const {
    if (keyCode_ == -1 || modifiers_ == 0) {
        return QString();
    }
    return keystroke::shell::HotKeyLabels::modifierString(modifiers_);
}

QString LWHotkeyField::keyString() const {
    if (keyCode_ == -1) {
        return QString();
    }
    const auto layout = keyboard();
    if (!layout) {
        return QString();
    }
    return keystroke::shell::HotKeyLabels::keyString(keyCode_, *layout);
}

QString LWHotkeyField::string() {
    if (keyCode_ == -1) {
        return QString();
    }
    const QString key = keyString();
    if (key.isEmpty()) {
        // A stored key this layout cannot show is forgotten.
        setKeyCode(-1);
        setModifiers(0);
        return QString();
    }
    return modifierString() + key;
}

QString LWHotkeyField::menuKeyEquivalent() const {
    const auto layout = keyboard();
    if (!layout) {
        return QString();
    }
    return keystroke::shell::HotKeyLabels::menuKeyEquivalent(keyCode_, *layout);
}

QString LWHotkeyField::serializedDescription() const {
    if (keyCode_ == -1) {
        return QString();
    }
    return QStringLiteral("%1,%2").arg(static_cast<qulonglong>(modifiers_)).arg(keyCode_);
}

void LWHotkeyField::setSerializedDescription(const QString& text) {
    const QStringList parts = text.split(u',');
    int keyCode = -1;
    std::uint64_t modifiers = 0;
    if (parts.size() == 2) {
        bool keyOk = false;
        bool modifiersOk = false;
        keyCode = parts[1].trimmed().toInt(&keyOk);
        // Older settings wrote the flags as a signed number.
        modifiers = static_cast<std::uint64_t>(parts[0].trimmed().toLongLong(&modifiersOk));
        if (!keyOk) {
            keyCode = -1;
        }
        if (!modifiersOk) {
            modifiers = 0;
        }
    }
    taken_.clear();
    setKeyCode(keyCode);
    setModifiers(keyCode == -1 ? 0 : modifiers);
}

bool LWHotkeyField::setKeyFromInput(const KeyInput& input) {
    if ((input.flags & kControlOptionCommand) == 0 &&
        (input.character == kBackTabCharacter || input.character == kTabCharacter)) {
        const bool backwards = input.character == kBackTabCharacter;
        if (backwards || modifiersRequiredForKey(kKeyTab)) {
            focusNextPrevChild(!backwards);
            return true;
        }
        // This field takes Tab alone as a key: leaving it with Tab records it.
    }
    const bool deleteKey = input.character == kBackspaceCharacter ||
                           input.character == kForwardDeleteCharacter;
    // The same rule as every other road that sets a hot key.
    if (!(deleteKey && backspaceClears_) &&
        !keystroke::shell::HotKeyRules::keyRefusal(input.keyCode, input.flags, zoneMask_).isEmpty()) {
        return false;
    }
    taken_.clear();
    if (deleteKey && backspaceClears_ && (input.flags & kEventModifierMask) == 0) {
        setKeyCode(-1);
        setModifiers(0);
    } else {
        setKeyCode(input.keyCode);
        setModifiers(input.flags);
    }
    changed();
    return true;
}

std::optional<LWHotkeyField::KeyInput> LWHotkeyField::keyInputFromEvent(const QKeyEvent& event) {
    KeyInput input;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    input.flags = flagsForQtModifiers(modifiers);
    int keyCode = -1;
    if (event.nativeScanCode() != 0) {
        if (const auto code = keyCodeForNative(event.nativeScanCode())) {
            keyCode = *code;
        }
    }
    if (keyCode == -1) {
        keyCode = keyCodeForQtKey(event.key(), (modifiers & Qt::KeypadModifier) != 0);
    }
    switch (event.key()) {
        case Qt::Key_Backspace: input.character = kBackspaceCharacter; break;
        case Qt::Key_Delete: input.character = kForwardDeleteCharacter; break;
        case Qt::Key_Tab: input.character = kTabCharacter; break;
        case Qt::Key_Backtab: input.character = kBackTabCharacter; break;
        default: break;
    }
    if (event.key() == Qt::Key_Backtab) {
        // The toolkit reports Shift-Tab as its own key with Shift held.
        input.flags |= kEventShift;
    }
    if (keyCode == -1) {
        return std::nullopt;
    }
    // Modifier keys alone are no hot key.
    if (keyCode >= kKeyRightCommand && keyCode <= kKeyFunction) {
        return std::nullopt;
    }
    input.keyCode = keyCode;
    return input;
}

void LWHotkeyField::clear() {
    taken_.clear();
    setKeyCode(-1);
    setModifiers(0);
    changed();
}

void LWHotkeyField::setTakenReason(const QString& reason) {
    taken_ = reason;
    setToolTip(reason);
    update();
}

void LWHotkeyField::setRefusal(const QString& note, const QString& reason) {
    refusal_ = note;
    setToolTip(reason);
    update();
}

void LWHotkeyField::changed() {
    refusal_.clear();
    setToolTip(QString());
    update();
    Q_EMIT hotkeyChanged(this);
}

QSize LWHotkeyField::sizeHint() const {
    return QSize(160, 26);
}

bool LWHotkeyField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key goes to the field while it has the focus, before the
        // window's menus and shortcuts.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void LWHotkeyField::keyPressEvent(QKeyEvent* event) {
    const auto input = keyInputFromEvent(*event);
    if (input && setKeyFromInput(*input)) {
        event->accept();
        return;
    }
    event->ignore();
    if (!input || (input->keyCode >= 0 && modifiersRequiredForKey(input->keyCode))) {
        QApplication::beep();
    }
}

void LWHotkeyField::mousePressEvent(QMouseEvent*) {
    setFocus(Qt::MouseFocusReason);
    update();
}

void LWHotkeyField::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
    Q_EMIT focusChanged(this, true);
}

void LWHotkeyField::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (!refusal_.isEmpty()) {
        refusal_.clear();
        setToolTip(taken_);
    }
    update();
    Q_EMIT focusChanged(this, false);
}

void LWHotkeyField::resizeEvent(QResizeEvent*) {
    const int side = qMax(14, height() - 10);
    clearButton_->setGeometry(width() - side - 6, (height() - side) / 2, side, side);
}

void LWHotkeyField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF inset = QRectF(rect()).adjusted(3, 3, -3, -3);
    const qreal radius = inset.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(inset, radius, radius);
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    painter.fillPath(shape, dark ? QColor::fromRgbF(0.176f, 0.176f, 0.176f)
                                 : palette().color(QPalette::Base));
    painter.setPen(dark ? QColor::fromRgbF(1, 1, 1, 0.25f) : QColor::fromRgbF(0, 0, 0, 0.25f));
    painter.drawPath(shape);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawPath(shape);
    }
    QString text = string();
    QColor colour = palette().color(QPalette::Text);
    if (!refusal_.isEmpty()) {
        text = refusal_;
        colour = QColor(200, 40, 40);
    } else if (!taken_.isEmpty() && !text.isEmpty()) {
        text += QStringLiteral("  (taken)");
        colour = QColor(200, 40, 40);
    }
    if (text.isEmpty()) {
        text = placeholder_;
        colour = palette().color(QPalette::Disabled, QPalette::Text);
    }
    painter.setPen(colour);
    painter.drawText(inset, Qt::AlignCenter, text);
}

}  // namespace editor::sheets
