#include "keystroke/LWHotKey.h"

#include <QStringList>

#include <vector>

#include "foundation/Logger.h"
#include "platform/HotKeys.h"
#include "platform/KeyCodes.h"
#include "platform/KeyOutput.h"

namespace {

// Slot i holds the hot key registered with identifier i + 1; nullptr marks a
// free slot (the empty "dummy" hot key of the table).
std::vector<LWHotKey*>& table() {
    static std::vector<LWHotKey*> slots = [] {
        std::vector<LWHotKey*> initial;
        initial.reserve(10);
        return initial;
    }();
    return slots;
}

platform::HotKeyService* gService = nullptr;
LWHotKey::ErrorReporter gReporter;

QString keyName(int keyCode) {
    using namespace platform::keys;
    switch (keyCode) {
        case kKeySpace: return QStringLiteral("Space");
        case kKeyReturn: return QStringLiteral("Return");
        case kKeyTab: return QStringLiteral("Tab");
        case kKeyEscape: return QStringLiteral("Escape");
        default: break;
    }
    static const char* const letters = "ASDFHGZXCV?BQWERYT";
    if (keyCode >= 0 && keyCode < 18 && letters[keyCode] != '?') {
        return QString(QChar::fromLatin1(letters[keyCode]));
    }
    const struct {
        int code;
        char letter;
    } more[] = {{kKeyO, 'O'}, {kKeyU, 'U'}, {kKeyI, 'I'}, {kKeyP, 'P'}, {kKeyL, 'L'},
                {kKeyJ, 'J'}, {kKeyK, 'K'}, {kKeyN, 'N'}, {kKeyM, 'M'}};
    for (const auto& entry : more) {
        if (entry.code == keyCode) {
            return QString(QChar::fromLatin1(entry.letter));
        }
    }
    return QStringLiteral("key %1").arg(keyCode);
}

}  // namespace

LWHotKey::LWHotKey(int keyCode, std::uint64_t modifiers, Action action)
    : keyCode_(keyCode), modifiers_(modifiers), action_(std::move(action)) {}

LWHotKey::~LWHotKey() {
    setEnabled(false);
}

void LWHotKey::setService(platform::HotKeyService* service) {
    for (LWHotKey* hotKey : table()) {
        if (hotKey != nullptr) {
            hotKey->unregisterHotKey();
        }
    }
    gService = service;
    if (gService != nullptr) {
        gService->setHandler([](std::uint32_t identifier, platform::HotKeyService::Event event) {
            handleServiceEvent(identifier, event == platform::HotKeyService::Event::Pressed);
        });
    }
}

platform::HotKeyService* LWHotKey::service() {
    return gService;
}

void LWHotKey::setErrorReporter(ErrorReporter reporter) {
    gReporter = std::move(reporter);
}

void LWHotKey::setKeyCode(int keyCode) {
    keyCode_ = keyCode;
    updateRegistration();
}

void LWHotKey::setModifiers(std::uint64_t modifiers) {
    modifiers_ = modifiers;
    updateRegistration();
}

void LWHotKey::setAction(Action action) {
    action_ = std::move(action);
}

std::uint32_t LWHotKey::carbonModifiers() const {
    using namespace platform::keys;
    std::uint32_t carbon = 0;
    if ((modifiers_ & kEventCommand) != 0) carbon |= kCarbonCommand;
    if ((modifiers_ & kEventShift) != 0) carbon |= kCarbonShift;
    if ((modifiers_ & kEventOption) != 0) carbon |= kCarbonOption;
    if ((modifiers_ & kEventControl) != 0) carbon |= kCarbonControl;
    return carbon;
}

QString LWHotKey::serializedDescription() const {
    if (keyCode_ < 0) {
        return QString();
    }
    return QStringLiteral("%1,%2").arg(static_cast<long long>(modifiers_)).arg(keyCode_);
}

void LWHotKey::setSerializedDescription(const QString& text) {
    unregisterHotKey();
    const QStringList parts = text.split(u',');
    int keyCode = -1;
    std::uint64_t modifiers = kNoModifiers;
    bool wellFormed = parts.size() == 2;
    if (wellFormed) {
        bool keyOk = false;
        bool modifiersOk = false;
        // The modifiers were written as a signed number: "all ones" is -1.
        const qlonglong signedModifiers = parts[0].trimmed().toLongLong(&modifiersOk);
        keyCode = parts[1].trimmed().toInt(&keyOk);
        modifiers = modifiersOk ? static_cast<std::uint64_t>(signedModifiers) : 0;
        if (!keyOk) {
            keyCode = -1;
        }
    }
    keyCode_ = keyCode;
    modifiers_ = modifiers;
    setEnabled(wellFormed);
}

QString LWHotKey::description() const {
    return QStringLiteral("keyCode=%1, modifiers=%2").arg(keyCode_).arg(modifiers_);
}

QString LWHotKey::displayName() const {
    using namespace platform::keys;
    QStringList parts;
    if (modifiers_ != kNoModifiers) {
        if ((modifiers_ & kEventControl) != 0) parts << QStringLiteral("Ctrl");
        if ((modifiers_ & kEventOption) != 0) parts << QStringLiteral("Alt");
        if ((modifiers_ & kEventShift) != 0) parts << QStringLiteral("Shift");
        if ((modifiers_ & kEventCommand) != 0) parts << QStringLiteral("Super");
    }
    parts << keyName(keyCode_);
    return parts.join(u'+');
}

void LWHotKey::setEnabled(bool enabled) {
    if (enabled) {
        registerHotKey();
    } else {
        unregisterHotKey();
    }
}

bool LWHotKey::isValid() const {
    return static_cast<bool>(action_) && keyCode_ >= 0 && modifiers_ != kNoModifiers;
}

bool LWHotKey::isUnique() const {
    for (const LWHotKey* other : table()) {
        if (other != nullptr && other != this && other->keyCode_ == keyCode_ &&
            other->modifiers_ == modifiers_) {
            return false;
        }
    }
    return true;
}

void LWHotKey::reportError(const QString& message) {
    lastError_ = message;
    Logger::logWithLevel(Logger::Warning, "hot key %@: %@", displayName(), message);
    if (gReporter) {
        gReporter(*this, message);
    }
}

bool LWHotKey::registerHotKey() {
    if (isEnabled()) {
        return true;
    }
    lastError_.clear();
    if (!isValid()) {
        return false;
    }
    if (!isUnique()) {
        reportError(QStringLiteral("%1 is already used by another Quillmate shortcut")
                        .arg(displayName()));
        return false;
    }
    auto& slots = table();
    std::size_t slot = 0;
    while (slot < slots.size() && slots[slot] != nullptr) {
        ++slot;
    }
    if (slot == slots.size()) {
        slots.push_back(nullptr);
    }
    slots[slot] = this;
    registeredID_ = static_cast<std::uint32_t>(slot + 1);
    QString error;
    if (gService == nullptr) {
        error = QStringLiteral("global shortcuts are not available");
    } else if (gService->registerHotKey(registeredID_, keyCode_, modifiers_, &error)) {
        return true;
    }
    slots[slot] = nullptr;
    registeredID_ = 0;
    reportError(QStringLiteral("%1 cannot be used: %2").arg(displayName(), error));
    return false;
}

void LWHotKey::unregisterHotKey() {
    if (!isEnabled()) {
        return;
    }
    if (gService != nullptr) {
        gService->unregisterHotKey(registeredID_);
    }
    auto& slots = table();
    if (registeredID_ - 1 < slots.size()) {
        slots[registeredID_ - 1] = nullptr;
    }
    registeredID_ = 0;
}

void LWHotKey::updateRegistration() {
    if (isEnabled()) {
        unregisterHotKey();
        registerHotKey();
    }
}

void LWHotKey::invoke() {
    if (!isValid()) {
        return;
    }
    // The shortcut-overview event has no counterpart on this desktop: the
    // flag is kept for the owners' settings only.
    Action action = action_;
    action(*this);
}

bool LWHotKey::matchesEvent(int keyCode, std::uint64_t eventFlags) const {
    return (eventFlags & platform::keys::kEventModifierMask) == modifiers_ && keyCode == keyCode_;
}

void LWHotKey::postEvent(platform::KeyOutput& output) {
    const bool wasRegistered = isEnabled();
    unregisterHotKey();
    if (output.beginOutputRun()) {
        output.postKey(keyCode_, modifiers_ & platform::keys::kEventModifierMask,
                       platform::KeyDirection::Down);
        output.postKey(keyCode_, modifiers_ & platform::keys::kEventModifierMask,
                       platform::KeyDirection::Up);
        output.endOutputRun();
    }
    setEnabled(wasRegistered);
}

LWHotKey* LWHotKey::activeHotKeyWithKeyCodeCarbonModifiers(int keyCode, std::uint32_t carbon) {
    Logger::logWithLevel(Logger::Trace, "checking for %d-%X", keyCode, carbon);
    for (LWHotKey* hotKey : table()) {
        if (hotKey == nullptr) {
            continue;
        }
        Logger::logWithLevel(Logger::Trace, "  hotkey %d-%X", hotKey->keyCode_,
                             hotKey->carbonModifiers());
        if (hotKey->keyCode_ == keyCode &&
            std::uint16_t(hotKey->carbonModifiers()) == std::uint16_t(carbon)) {
            return hotKey;
        }
    }
    return nullptr;
}

void LWHotKey::handleServiceEvent(std::uint32_t identifier, bool pressed) {
    Logger::logWithLevel(Logger::Trace, "### hotkey ID = %d", identifier);
    if (identifier == 0) {
        Logger::logWithLevel(Logger::Warning, "LWHotKey: Invalid hotkey id");
        return;
    }
    auto& slots = table();
    if (identifier > slots.size() || slots[identifier - 1] == nullptr) {
        Logger::logWithLevel(Logger::Warning, "LWHotKey: Hotkey not found");
        return;
    }
    if (pressed) {
        slots[identifier - 1]->invoke();
    }
}

std::size_t LWHotKey::tableSize() {
    return table().size();
}
