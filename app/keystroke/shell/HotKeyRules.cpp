#include "keystroke/shell/HotKeyRules.h"

#include <QStringList>

#include "keystroke/LWKeyboard.h"
#include "platform/KeyCodes.h"

namespace keystroke::shell::HotKeyRules {

bool needsControlOrSuper(int keyCode, std::uint16_t zoneMask) {
    if (keyCode > 127) {
        return true;
    }
    return (LWKeyboard::keyboardZoneForKey(keyCode) & (zoneMask | 128)) != 0;
}

QString keyRefusal(int keyCode, std::uint64_t modifiers, std::uint16_t zoneMask) {
    using namespace platform::keys;
    if (needsControlOrSuper(keyCode, zoneMask) && (modifiers & (kEventControl | kEventCommand)) == 0) {
        return QStringLiteral(
            "key %1 needs Control or Super (262144 or 1048576): without them the shortcut would "
            "take that key from every application; Shift and Alt alone are not enough")
            .arg(keyCode);
    }
    return QString();
}

QString descriptionRefusal(const QString& description) {
    const QString text = description.trimmed();
    if (text.isEmpty()) {
        return QString();
    }
    const QStringList parts = text.split(u',');
    bool modifiersOk = false;
    bool keyOk = false;
    // Older settings wrote the flags as a signed number.
    const qlonglong modifiers = parts.value(0).trimmed().toLongLong(&modifiersOk);
    const int keyCode = parts.value(1).trimmed().toInt(&keyOk);
    if (parts.size() != 2 || !modifiersOk || !keyOk) {
        return QStringLiteral("not a shortcut: <modifiers>,<key code>, as 786432,35 for Control+Alt+P");
    }
    if (keyCode < 0 || !platform::keys::nativeForKeyCode(keyCode)) {
        return QStringLiteral(
                   "%1 is no key number: keys are numbered as the settings store them (P is 35), "
                   "not by X keycodes")
            .arg(keyCode);
    }
    return keyRefusal(keyCode, static_cast<std::uint64_t>(modifiers));
}

}  // namespace keystroke::shell::HotKeyRules
