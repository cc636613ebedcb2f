#include "keystroke/shell/HotKeyRules.h"

#include <QStringList>

#include "keystroke/LWHotKey.h"
#include "keystroke/LWKeyboard.h"
#include "platform/KeyCodes.h"

namespace keystroke::shell::HotKeyRules {

namespace {

// A number written with decimal digits alone: no sign, no blanks inside.
std::optional<qulonglong> hotKeyDigits(const QString& text) {
    if (text.isEmpty() || text.size() > 19) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok ? std::optional<qulonglong>(value) : std::nullopt;
}

QString hotKeyFormRefusal() {
    return QStringLiteral(
        "not a shortcut: <modifiers>,<key code> belongs, as 786432,35 for Control+Alt+P");
}

}  // namespace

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

ReadDescription readDescription(const QString& description) {
    ReadDescription read;
    const QString text = description.trimmed();
    if (text.isEmpty()) {
        read.canonical = QString();
        return read;
    }
    const QStringList parts = text.split(u',');
    if (parts.size() != 2) {
        read.refusal = hotKeyFormRefusal();
        return read;
    }
    const QString modifierText = parts.at(0).trimmed();
    const QString keyText = parts.at(1).trimmed();
    const std::optional<qulonglong> modifiers = hotKeyDigits(modifierText);
    const std::optional<qulonglong> keyCode = hotKeyDigits(keyText);
    if (!modifiers && !modifierText.startsWith(QLatin1Char('-'))) {
        read.refusal = hotKeyFormRefusal();
        return read;
    }
    if (!keyCode && !keyText.startsWith(QLatin1Char('-'))) {
        read.refusal = hotKeyFormRefusal();
        return read;
    }
    if (!modifiers || (*modifiers & ~qulonglong(platform::keys::kEventModifierMask)) != 0) {
        read.refusal = QStringLiteral(
                           "%1 are no modifiers: the modifiers add up from Shift 131072, Control "
                           "262144, Alt 524288 and Super 1048576 (Control+Alt is 786432), or are 0")
                           .arg(modifierText.left(24));
        return read;
    }
    if (!keyCode || *keyCode > 0xFFFF || !platform::keys::nativeForKeyCode(int(*keyCode))) {
        read.refusal =
            QStringLiteral(
                "%1 is no key number: keys are numbered as the settings store them (P is "
                "35, Space 49), not by X keycodes")
                .arg(keyText.left(24));
        return read;
    }
    if (QString refusal = keyRefusal(int(*keyCode), *modifiers); !refusal.isEmpty()) {
        read.refusal = std::move(refusal);
        return read;
    }
    read.canonical = QStringLiteral("%1,%2").arg(*modifiers).arg(*keyCode);
    return read;
}

QString descriptionRefusal(const QString& description) {
    return readDescription(description).refusal;
}

QString readableDescription(const QString& description) {
    const ReadDescription read = readDescription(description);
    if (!read.canonical || read.canonical->isEmpty()) {
        return description;
    }
    const QStringList parts = read.canonical->split(u',');
    const LWHotKey hotKey(parts.at(1).toInt(), parts.at(0).toULongLong(), {});
    return hotKey.displayName();
}

}  // namespace keystroke::shell::HotKeyRules
