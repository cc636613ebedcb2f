#include "windows/assistants/KeyAssistant.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "expansion/KeyMarkerParser.h"
#include "foundation/Logger.h"
#include "keystroke/KeyMarkerLayout.h"
#include "keystroke/LWKeyboard.h"
#include "windows/assistants/AssistantRegistry.h"

namespace assistants {

using editor::sheets::LWHotkeyField;

KeyAssistant::KeyAssistant(QWidget* parent) : MarkerAssistant(parent) {
    setWindowTitle(tr("Key"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    keystrokeField_ = new LWHotkeyField(this);
    keystrokeField_->setObjectName(QStringLiteral("keystrokeField"));
    form->addRow(tr("Keystroke:"), keystrokeField_);
    repetitionField_ = new QSpinBox(this);
    repetitionField_->setObjectName(QStringLiteral("repetitionField"));
    repetitionField_->setRange(1, 1000);
    form->addRow(tr("Repeat:"), repetitionField_);
    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("errorLabel"));
    errorLabel_->setWordWrap(true);
    errorLabel_->hide();
    layout->addWidget(errorLabel_);
    addButtonBox();
    connect(keystrokeField_, &LWHotkeyField::hotkeyChanged, this, [this] { updateOkButton(); });
    connect(keystrokeField_, &LWHotkeyField::focusChanged, this,
            [this](LWHotkeyField*, bool focused) { fieldFocusChanged(focused); });
    // The recording starts disabled; opening a marker enables it.
    qApp->installEventFilter(this);
}

KeyAssistant::~KeyAssistant() {
    tapEnabled_ = false;
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
}

void KeyAssistant::setKeyboard(std::shared_ptr<const LWKeyboard> keyboard) {
    keyboard_ = std::move(keyboard);
    keystrokeField_->setKeyboard(keyboard_);
}

std::shared_ptr<const LWKeyboard> KeyAssistant::keyboard() const {
    return keyboard_ ? keyboard_ : LWKeyboard::currentKeyboard();
}

QPushButton* KeyAssistant::okButton() const {
    return buttonBox()->button(QDialogButtonBox::Ok);
}

KeyMarkerWriting::MarkerKey KeyAssistant::keyOfMarker(const QString& marker) const {
    const auto layout = keyboard();
    const auto readDescriptive = [&layout](const QString& text) {
        KeyMarkerWriting::MarkerKey key;
        if (!layout) {
            key.error = QStringLiteral("(unknown character)");
            return key;
        }
        const KeyMarkerParser::Components parsed =
            KeyMarkerParser::componentsOfKeyMarker(text, keystroke::keyLookupFor(layout));
        key.repeat = parsed.repeat.value_or(1);
        key.error = parsed.error;
        if (!parsed.error) {
            key.keyCode = parsed.keyCode.value_or(-1);
            key.modifiers = parsed.modifiers;
        }
        return key;
    };
    return KeyMarkerWriting::keyOfMarker(marker, readDescriptive);
}

void KeyAssistant::setInitialMarkerString(const QString& marker) {
    MarkerAssistant::setInitialMarkerString(marker);
    keystrokeField_->setZonesRequiringModifiers(0);
    keystrokeField_->setBackspaceClears(false);
    const KeyMarkerWriting::MarkerKey key = keyOfMarker(marker);
    keystrokeField_->setModifiers(key.modifiers);
    keystrokeField_->setKeyCode(key.keyCode);
    repetitionField_->setValue(key.repeat);
    if (key.error) {
        errorLabel_->setText(tr("The key of this marker cannot be found: %1").arg(*key.error));
        errorLabel_->show();
    }
    keystrokeField_->setFocus(Qt::OtherFocusReason);
    tapEnabled_ = true;
    updateOkButton();
    fieldFocusChanged(true);
}

void KeyAssistant::updateOkButton() {
    const int keyCode = keystrokeField_->keyCode();
    // The seed of a new marker names no key yet: there is nothing to write.
    okButton()->setEnabled(keyCode >= 0 && keyCode != KeyMarkerWriting::seedKeyCode);
}

void KeyAssistant::fieldFocusChanged(bool focused) {
    // While the field has the focus, Return is a key to record, not OK.
    okButton()->setAutoDefault(!focused);
    okButton()->setDefault(!focused);
    // A key grabbed on the desktop for one of our hot keys would run it
    // instead of reaching the field.
    if (!focused) {
        hotKeysSuspended_.reset();
    } else if (!hotKeysSuspended_ && keystroke::shell::GlobalHotKeys::running() != nullptr) {
        hotKeysSuspended_ =
            std::make_unique<keystroke::shell::GlobalHotKeys::Suspension>(*keystroke::shell::GlobalHotKeys::running());
    }
}

bool KeyAssistant::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (!tapEnabled_ || (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)) {
        return MarkerAssistant::eventFilter(watched, event);
    }
    if (!isActiveWindow() || focusWidget() != keystrokeField_ || QApplication::focusWidget() != keystrokeField_) {
        return MarkerAssistant::eventFilter(watched, event);  // passed on unchanged
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // Claimed, so that no shortcut or menu of the application acts.
        key->accept();
        return true;
    }
    if (type == QEvent::KeyRelease) {
        return true;
    }
    if (const auto input = LWHotkeyField::keyInputFromEvent(*key)) {
        keystrokeField_->setKeyCode(input->keyCode);
        keystrokeField_->setModifiers(input->flags & KeyMarkerWriting::modifierFlags);
        errorLabel_->hide();
        updateOkButton();
        Logger::logWithLevel(Logger::Trace, "key=%d, modifiers=%zx", input->keyCode,
                             keystrokeField_->modifiers());
    }
    return true;
}

std::optional<QString> KeyAssistant::resultingMarker() const {
    const int keyCode = keystrokeField_->keyCode();
    if (keyCode < 0 || keyCode == KeyMarkerWriting::seedKeyCode) {
        return std::nullopt;
    }
    return KeyMarkerWriting::keyMarker(keyCode, keystrokeField_->modifiers(), repetitionField_->value(),
                                       keystrokeField_->modifierString(), keystrokeField_->keyString());
}

void registerKeyAssistant() {
    registerAssistantKind(QStringLiteral("Key"), [](QWidget* window) { return new KeyAssistant(window); });
}

}  // namespace assistants
