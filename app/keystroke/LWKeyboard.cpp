#include "keystroke/LWKeyboard.h"

#include <QTimer>

#include <algorithm>

#include "foundation/QMUtilities.h"
#include "keystroke/KeystrokeLog.h"
#include "platform/KeyCodes.h"

using namespace platform::keys;

namespace {

struct SharedKeyboardState {
    platform::KeyboardLayoutSource* source = nullptr;
    std::shared_ptr<LWKeyboard> current;
    std::vector<LWKeyboardWatcher*> watchers;
    bool watcherInstalled = false;
    bool updatePending = false;
};

SharedKeyboardState& shared() {
    static SharedKeyboardState state;
    return state;
}

constexpr std::uint8_t kHeader = 255;
constexpr std::uint32_t kScanModifiers[] = {0, kCarbonShift, kCarbonOption,
                                            kCarbonShift | kCarbonOption};
constexpr int kMaxDeadKeys = 19;

QString characterText(std::uint32_t unit) {
    return QString(QChar(char16_t(unit)));
}

// Keys drawn with a glyph of their own, and named keys.
QString fixedLabel(int keyCode) {
    switch (keyCode) {
        case 36:
            return QStringLiteral("\u21A9");
        case 48:
            return QStringLiteral("\u21E5");
        case 51:
            return QStringLiteral("\u232B");
        case 53:
            return QStringLiteral("\u238B");
        case 54:
        case 55:
            return QStringLiteral("\u2318");
        case 56:
        case 60:
            return QStringLiteral("\u21E7");
        case 57:
            return QStringLiteral("\u21EA");
        case 58:
        case 61:
            return QStringLiteral("\u2325");
        case 59:
        case 62:
            return QStringLiteral("\u2303");
        case 71:
            return QStringLiteral("\u2327");
        case 76:
            return QStringLiteral("\u2324");
        case 114:
            return QStringLiteral("?\u20DD");
        case 115:
            return QStringLiteral("\u2196");
        case 116:
            return QStringLiteral("\u21DE");
        case 117:
            return QStringLiteral("\u2326");
        case 119:
            return QStringLiteral("\u2198");
        case 121:
            return QStringLiteral("\u21DF");
        case 63:
            return QStringLiteral("fn");
        case 122:
        case 145:
            return QStringLiteral("F1");
        case 120:
        case 144:
            return QStringLiteral("F2");
        case 99:
        case 160:
            return QStringLiteral("F3");
        case 118:
        case 130:
            return QStringLiteral("F4");
        case 96:
            return QStringLiteral("F5");
        case 97:
            return QStringLiteral("F6");
        case 98:
            return QStringLiteral("F7");
        case 100:
            return QStringLiteral("F8");
        case 101:
            return QStringLiteral("F9");
        case 109:
            return QStringLiteral("F10");
        case 103:
            return QStringLiteral("F11");
        case 111:
            return QStringLiteral("F12");
        case 105:
            return QStringLiteral("F13");
        case 107:
            return QStringLiteral("F14");
        case 113:
            return QStringLiteral("F15");
        case 106:
            return QStringLiteral("F16");
        case 64:
            return QStringLiteral("F17");
        case 79:
            return QStringLiteral("F18");
        case 80:
            return QStringLiteral("F19");
        case 90:
            return QStringLiteral("F20");
        case 123:
            return QStringLiteral("\u21E0");
        case 124:
            return QStringLiteral("\u21E2");
        case 125:
            return QStringLiteral("\u21E3");
        case 126:
            return QStringLiteral("\u21E1");
        default:
            return {};
    }
}

}  // namespace

LWKeyboard::LWKeyboard(std::shared_ptr<const platform::KeyboardLayout> layout,
                       std::uint8_t keyboardType)
    : layout_(std::move(layout)), keyboardType_(keyboardType) {}

// ---------------------------------------------------------------- shared keyboard

void LWKeyboard::installKeyboardSourceHook() {
    // The input source the per-application lists (safe and unsafe input
    // sources) are matched against: the current layout's name, and whether
    // it is an input method's mode. Asked on the main thread, like the rest
    // of the shared keyboard.
    QMUtilities::setKeyboardSourceHook([]() -> std::optional<QMUtilities::KeyboardSource> {
        const std::shared_ptr<LWKeyboard> keyboard = currentKeyboard();
        if (!keyboard || !keyboard->layout())
            return std::nullopt;
        return QMUtilities::KeyboardSource{keyboard->keyboardSourceName(),
                                           keyboard->isInputMode()};
    });
}

void LWKeyboard::setLayoutSource(platform::KeyboardLayoutSource* source) {
    installKeyboardSourceHook();
    SharedKeyboardState& state = shared();
    if (state.source && state.source != source)
        state.source->setLayoutChangedHandler({});
    state.source = source;
    state.watcherInstalled = false;
    state.current.reset();
}

std::shared_ptr<LWKeyboard> LWKeyboard::currentKeyboard() {
    installNotificationWatcher();
    SharedKeyboardState& state = shared();
    // The delay after a change only gathers a burst of events into one
    // update: a key read meanwhile must meet the new layout, not the old one
    // (on a busy machine the delay runs long, and the first keys typed after
    // a switch were read in the layout before it).
    if (state.updatePending) {
        state.updatePending = false;
        updateCurrentKeyboard();
    }
    if (!state.current)
        state.current = std::make_shared<LWKeyboard>(nullptr);
    return state.current;
}

void LWKeyboard::installNotificationWatcher() {
    SharedKeyboardState& state = shared();
    if (state.watcherInstalled)
        return;
    state.watcherInstalled = true;
    keystroke::log(-1, QStringLiteral("installNotificationWatcher"));
    if (state.source)
        state.source->setLayoutChangedHandler([] { keyboardChanged(); });
    updateCurrentKeyboard();
}

void LWKeyboard::keyboardChanged() {
    keystroke::log(-1, QStringLiteral("KEYBOARD CHANGED"));
    // The source reports a change before every client has taken it in; the
    // short delay lets a burst of layout and group events settle into one.
    SharedKeyboardState& state = shared();
    if (state.updatePending)
        return;
    state.updatePending = true;
    QTimer::singleShot(10, [] {
        // A reader may have taken the update in already.
        if (!shared().updatePending)
            return;
        shared().updatePending = false;
        updateCurrentKeyboard();
    });
}

void LWKeyboard::updateCurrentKeyboard() {
    SharedKeyboardState& state = shared();
    std::shared_ptr<const platform::KeyboardLayout> layout =
        state.source ? state.source->currentLayout() : nullptr;
    auto keyboard = std::make_shared<LWKeyboard>(std::move(layout));
    // Build the labels and the key effect table now, after the change, so
    // that no keystroke ever waits for them.
    keyboard->keyEffects();
    keystroke::log(-1, QStringLiteral("*** keyboard source %1: cat=%2, type=%3")
                           .arg(keyboard->keyboardSourceName(), keyboard->keyboardSourceType())
                           .arg(keyboard->keyboardType()));
    state.current = std::move(keyboard);
    notifyWatchers();
}

void LWKeyboard::addKeyboardWatcher(LWKeyboardWatcher* watcher) {
    if (!watcher) {
        keystroke::log(-1, QStringLiteral("object (null) does not respond to keyboardChanged"));
    } else {
        auto& watchers = shared().watchers;
        if (std::find(watchers.begin(), watchers.end(), watcher) == watchers.end()) {
            watchers.push_back(watcher);
        }
    }
    installNotificationWatcher();
}

void LWKeyboard::removeKeyboardWatcher(LWKeyboardWatcher* watcher) {
    auto& watchers = shared().watchers;
    watchers.erase(std::remove(watchers.begin(), watchers.end(), watcher), watchers.end());
}

void LWKeyboard::notifyWatchers() {
    keystroke::log(-1, QStringLiteral("notify Watchers"));
    // A watcher may remove itself while being told.
    const std::vector<LWKeyboardWatcher*> watchers = shared().watchers;
    for (LWKeyboardWatcher* watcher : watchers)
        watcher->keyboardChanged();
}

QString LWKeyboard::currentKeyboardLayoutName() {
    SharedKeyboardState& state = shared();
    auto layout = state.source ? state.source->currentLayout() : nullptr;
    return layout ? layout->name() : QString();
}

// ---------------------------------------------------------------- key facts

int LWKeyboard::keyboardZoneForKey(int keyCode) {
    if (keyCode < 0 || keyCode > 127)
        return 128;
    if ((keyCode <= 35) || (keyCode >= 37 && keyCode <= 47) || keyCode == 49 || keyCode == 50) {
        return 1;
    }
    switch (keyCode) {
        case 36:
        case 48:
        case 51:
        case 53:
        case 55:
        case 56:
        case 57:
        case 58:
        case 59:
        case 76:
        case 114:
        case 117:
            return 2;
        case 115:
        case 116:
        case 119:
        case 121:
        case 123:
        case 124:
        case 125:
        case 126:
            return 4;
        case 65:
        case 67:
        case 69:
        case 71:
        case 75:
        case 78:
        case 91:
        case 92:
            return 8;
        case 64:
        case 79:
        case 80:
        case 90:
        case 96:
        case 97:
        case 98:
        case 99:
        case 100:
        case 101:
        case 103:
        case 105:
        case 106:
        case 107:
        case 109:
        case 111:
        case 113:
        case 118:
        case 120:
        case 122:
            return 16;
        default:
            break;
    }
    if (keyCode >= 81 && keyCode <= 89)
        return 8;
    return 128;
}

int LWKeyboard::knownKeyboardType(int type) {
    static const std::vector<int> kKnown = [] {
        std::vector<int> known{1, 2, 3, 4, 5, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24};
        for (int t = 27; t <= 48; ++t)
            known.push_back(t);
        known.push_back(95);
        for (int t = 195; t <= 207; ++t)
            known.push_back(t);
        known.insert(known.end(), {1202, 1203, 1207});
        return known;
    }();
    if (type == 59)
        return 44;
    if (type == 62)
        return 47;
    return std::binary_search(kKnown.begin(), kKnown.end(), type) ? type : 0;
}

std::array<bool, 128> LWKeyboard::physicalKeysFromSections(const QString& sections) {
    std::array<bool, 128> present{};
    for (const QString& section : sections.split(QLatin1Char(','))) {
        const qsizetype dash = section.indexOf(QLatin1Char('-'));
        int first = 0;
        int last = 0;
        if (dash >= 0) {
            first = section.left(dash).trimmed().toInt();
            last = section.mid(dash + 1).trimmed().toInt();
        } else {
            first = last = section.trimmed().toInt();
        }
        first = std::max(first, 0);
        last = std::min(last, 127);
        for (int key = first; key <= last; ++key)
            present[key] = true;
    }
    return present;
}

QString LWKeyboard::prefixForModifiers(std::uint32_t modifiers) {
    QString prefix;
    if (modifiers & kCarbonOption)
        prefix += QStringLiteral("\u2325");
    if (modifiers & kCarbonShift)
        prefix += QStringLiteral("\u21E7");
    if (!prefix.isEmpty())
        prefix += QLatin1Char('-');
    return prefix;
}

QString LWKeyboard::modifierStringForModifierMask(std::uint64_t eventMask) {
    static const std::array<QString, 16> kCombinations = [] {
        std::array<QString, 16> table;
        // Bits 17 to 20 are Shift, Control, Option, Command; the symbols are
        // shown Control, Option, Shift, Command.
        for (int index = 0; index < 16; ++index) {
            QString text;
            if (index & 2)
                text += QStringLiteral("\u2303");
            if (index & 4)
                text += QStringLiteral("\u2325");
            if (index & 1)
                text += QStringLiteral("\u21E7");
            if (index & 8)
                text += QStringLiteral("\u2318");
            table[index] = text;
        }
        return table;
    }();
    return kCombinations[(eventMask >> 17) & 0xF];
}

// ---------------------------------------------------------------- this layout

QString LWKeyboard::keyboardSourceName() const {
    return layout_ ? layout_->name() : QString();
}

QString LWKeyboard::keyboardSourceType() const {
    return layout_ ? layout_->sourceType() : QString();
}

QString LWKeyboard::description() const {
    return QStringLiteral("keyboard %1, type=%2, source=%3, uchr=%4")
        .arg(layoutName())
        .arg(keyboardType_)
        .arg(quintptr(layout_.get()), 0, 16)
        .arg(quintptr(layout_.get()), 0, 16);
}

bool LWKeyboard::hasPhysicalKey(int keyCode) const {
    if (keyCode < 0 || keyCode > 127)
        return false;
    // Without a layout every key counts as present.
    return !layout_ || layout_->hasPhysicalKey(keyCode);
}

bool LWKeyboard::hasKey(int keyCode) const {
    if (keyCode < 0 || keyCode > 127)
        return false;
    findKeyLabels();
    return keyAssignment_[keyCode] > 0;
}

const std::array<std::uint8_t, 128>& LWKeyboard::keyAssignment() const {
    findKeyLabels();
    return keyAssignment_;
}

void LWKeyboard::findKeyLabels() const {
    if (labelsBuilt_)
        return;
    keystroke::log(-1, QStringLiteral("findKeyLabels"));
    nAssignedKeys_ = 0;
    if (!layout_) {
        keystroke::log(-1, QStringLiteral("could not load keyboard layout"));
        return;
    }
    QString labels(QStringLiteral("_"));
    QString commandLabels(QStringLiteral("_"));
    for (int key = 0; key < 128 && nAssignedKeys_ < 127; ++key) {
        if (!hasPhysicalKey(key))
            continue;
        const QString shown = layout_->displayText(key, 0);
        if (shown.size() != 1) {
            keystroke::log(-1, QStringLiteral("%1: no key").arg(key));
            continue;
        }
        const char16_t character = shown.at(0).unicode();
        if (character < 0x20 || character == 0x7F)
            continue;
        const std::size_t position = nAssignedKeys_ + 1;
        keyAssignment_[key] = std::uint8_t(position);
        keyForIndex_[position] = std::uint8_t(key);
        labels += QChar(character);
        const QString withCommand = layout_->displayText(key, kCarbonCommand);
        commandLabels += (withCommand.size() == 1 && withCommand.at(0).unicode() != 0)
                             ? withCommand.at(0)
                             : QLatin1Char(' ');
        nAssignedKeys_ = position;
        keystroke::log(-1, QStringLiteral("%1: uni = %2").arg(key).arg(int(character)));
    }
    keyLabels_ = labels;
    commandKeyLabels_ = commandLabels;
    labelsBuilt_ = true;
}

QString LWKeyboard::labelForKey(int keyCode) const {
    findKeyLabels();
    const QString fixed = fixedLabel(keyCode);
    if (!fixed.isEmpty())
        return fixed;
    if (keyCode < 0 || keyCode > 127)
        return {};
    const std::uint8_t position = keyAssignment_[keyCode];
    if (position == 0) {
        if (!missingAssignmentReported_[keyCode]) {
            missingAssignmentReported_[keyCode] = 1;
            keystroke::log(-1, QStringLiteral("keyboard %1 (#%2) does not have key %3")
                                   .arg(layoutName())
                                   .arg(keyboardType_)
                                   .arg(keyCode));
        }
        return {};
    }
    const QString character = keyLabels_.mid(position, 1);
    const QString upper = character.toUpper();
    if (keyCode == 65)
        return QStringLiteral("[ %1 ]").arg(upper);
    if (keyCode == 67 || keyCode == 69 || keyCode == 75 || keyCode == 78 ||
        (keyCode >= 81 && keyCode <= 89) || keyCode == 91 || keyCode == 92) {
        return QStringLiteral("[%1]").arg(upper);
    }
    return upper.size() == 1 ? upper : character;
}

int LWKeyboard::keyCodeAtPosition(qsizetype position, const char* operation) const {
    if (position <= 0)
        return -1;
    if (position >= 128) {
        keystroke::log(-1, QStringLiteral("*** index error (%1) in %2")
                               .arg(position)
                               .arg(QLatin1String(operation)));
        return -1;
    }
    return keyForIndex_[position];
}

int LWKeyboard::keyCodeForKeyLabeled(const QString& label) const {
    findKeyLabels();
    if (label.isEmpty() || keyLabels_.isEmpty())
        return -1;
    return keyCodeAtPosition(keyLabels_.indexOf(label, 1, Qt::CaseInsensitive),
                             "keyCodeForKeyLabeled");
}

int LWKeyboard::keyCodeForCommandKeyLabeled(const QString& label) const {
    findKeyLabels();
    if (label.isEmpty() || commandKeyLabels_.isEmpty())
        return -1;
    return keyCodeAtPosition(commandKeyLabels_.indexOf(label, 1, Qt::CaseInsensitive),
                             "keyCodeForCommandKeyLabeled");
}

int LWKeyboard::keyCodeForUnicodeCharacter(char16_t character) const {
    findKeyLabels();
    if (keyLabels_.isEmpty())
        return -1;
    return keyCodeAtPosition(keyLabels_.indexOf(QChar(character), 1, Qt::CaseSensitive),
                             "keyCodeForUnicodeCharacter");
}

std::uint32_t LWKeyboard::translateKey(int keyCode, std::uint32_t modifiers,
                                       std::uint32_t& deadKeyState) const {
    if (!layout_)
        return 0;
    return layout_->translateKey(keyCode, modifiers, deadKeyState);
}

int LWKeyboard::virtualKeyToGenerateChar(char16_t character, std::uint32_t modifiers) const {
    for (int key = 0; key < 128; ++key) {
        std::uint32_t state = 0;
        if (translateKey(key, modifiers, state) == character && state == 0)
            return key;
    }
    return -1;
}

// ---------------------------------------------------------------- key effect table

const std::vector<LWKeyboard::KeyEffect>& LWKeyboard::keyEffects() const {
    findCharacterKeys();
    return keyEffects_;
}

void LWKeyboard::findCharacterKeys() const {
    if (effectsBuilt_)
        return;
    effectsBuilt_ = true;
    keystroke::log(-1, QStringLiteral("findCharacterKeys"));
    findKeyLabels();
    if (!layout_)
        return;
    keyEffects_.reserve(30000);
    std::vector<std::uint32_t> deadStates;
    std::vector<bool> seenCharacters(65536, false);
    scanState(0, deadStates, seenCharacters);
    // The list grows while it is walked: states found in a dead-key state are
    // scanned after those found earlier, so the first way recorded for a
    // character uses the fewest dead keys.
    for (std::size_t i = 0; i < deadStates.size(); ++i) {
        const std::uint32_t state = deadStates[i];
        const std::size_t before = keyEffects_.size();
        keyEffects_.push_back({kHeader, 0, state});
        scanState(state, deadStates, seenCharacters);
        if (keyEffects_.size() == before + 1)
            keyEffects_.pop_back();
    }
    keyEffects_.shrink_to_fit();
    keystroke::log(-1, QStringLiteral("%1 dead key states").arg(deadStates.size()));
    keystroke::log(-1, QStringLiteral("%1 effect entries").arg(keyEffects_.size()));
    listDeadKeyStates();
    listKeyEffects();
}

void LWKeyboard::scanState(std::uint32_t state, std::vector<std::uint32_t>& deadStates,
                           std::vector<bool>& seenCharacters) const {
    keystroke::log(-1, QStringLiteral("--- scanning for state %1").arg(state));
    for (const std::uint32_t modifiers : kScanModifiers) {
        const std::uint8_t modifierByte = std::uint8_t(modifiers >> 8) | (state ? 0x80 : 0);
        for (std::size_t position = 0; position <= nAssignedKeys_; ++position) {
            const int key = position == 0 ? int(kKeySpace) : int(keyForIndex_[position]);
            std::uint32_t newState = state;
            const std::uint32_t result = layout_->translateKey(key, modifiers, newState);
            if (result == 0 && newState != 0) {
                if (std::find(deadStates.begin(), deadStates.end(), newState) == deadStates.end()) {
                    deadStates.push_back(newState);
                    keyEffects_.push_back({modifierByte, std::uint8_t(key + 128), newState});
                }
            } else if (result != 0 && result <= 0xFFFF && (newState & 0xFFFF) == 0) {
                if (result >= 0x20 && !seenCharacters[result]) {
                    seenCharacters[result] = true;
                    keyEffects_.push_back({modifierByte, std::uint8_t(key), result});
                }
            }
        }
    }
}

bool LWKeyboard::findWayToType(char16_t character, std::vector<KeyStroke>& steps) const {
    findCharacterKeys();
    steps.clear();
    const auto& table = keyEffects_;
    if (table.empty())
        return false;
    std::size_t index = table.size();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].modifiers != kHeader && !(table[i].key & 0x80) &&
            table[i].value == character) {
            index = i;
            break;
        }
    }
    if (index == table.size())
        return false;
    steps.push_back({table[index].key, std::uint32_t(table[index].modifiers & 0x7F) << 8});
    while (table[index].modifiers & 0x80) {
        std::size_t header = index;
        while (header > 0 && table[header].modifiers != kHeader)
            --header;
        if (table[header].modifiers != kHeader) {
            keystroke::log(-1, QStringLiteral("could not find dead key header"));
            return false;
        }
        const std::uint32_t state = table[header].value;
        std::size_t dead = header;
        bool found = false;
        while (dead > 0) {
            --dead;
            if (table[dead].modifiers != kHeader && (table[dead].key & 0x80) &&
                table[dead].value == state) {
                found = true;
                break;
            }
        }
        if (!found) {
            keystroke::log(-1, QStringLiteral("could not find dead key"));
            return false;
        }
        steps.push_back({table[dead].key & 0x7F, std::uint32_t(table[dead].modifiers & 0x7F) << 8});
        if (steps.size() > kMaxDeadKeys + 1)
            return false;
        index = dead;
    }
    std::reverse(steps.begin(), steps.end());
    return true;
}

std::vector<LWKeyboard::KeyStroke> LWKeyboard::keyStrokesForCharacter(char16_t character) const {
    std::vector<KeyStroke> steps;
    if (!findWayToType(character, steps))
        steps.clear();
    return steps;
}

QString LWKeyboard::keySequenceForCharacter(char16_t character) const {
    const QString none = QStringLiteral("--");
    std::vector<KeyStroke> steps;
    if (!findWayToType(character, steps))
        return none;
    QString text;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i == 0) {
            text += prefixForModifiers(steps[i].modifiers) + QLatin1Char('"');
        } else if (steps[i].modifiers != steps[i - 1].modifiers) {
            text +=
                QStringLiteral("\" + ") + prefixForModifiers(steps[i].modifiers) + QLatin1Char('"');
        }
        const QString label = labelForKey(steps[i].keyCode);
        if (label.isEmpty()) {
            keystroke::log(-1, QStringLiteral("nil label"));
            return none;
        }
        text += label;
    }
    return text + QLatin1Char('"');
}

QString LWKeyboard::keyAssignmentString() const {
    findKeyLabels();
    QString text;
    for (std::size_t position = 1; position <= nAssignedKeys_; ++position) {
        const int key = keyForIndex_[position];
        const QString label = labelForKey(key);
        text += QStringLiteral("%1: \"%2\" (%3)\n")
                    .arg(key, 3)
                    .arg(label)
                    .arg(label.isEmpty() ? 0 : int(label.at(0).unicode()));
    }
    return text;
}

QString LWKeyboard::keyEffectTableUpTo(std::size_t limit) const {
    findCharacterKeys();
    const std::size_t shown = std::min(limit, keyEffects_.size());
    QString text = QStringLiteral("%1 key effects of %2\n").arg(shown).arg(keyEffects_.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const KeyEffect& entry = keyEffects_[i];
        if (entry.modifiers == kHeader) {
            text += QStringLiteral("DEAD: %1\n").arg(entry.value);
        } else if (entry.key & 0x80) {
            text += QStringLiteral("%1-%2 --> dead %3\n")
                        .arg(QString::number(entry.modifiers & 0x7F, 16).toUpper())
                        .arg(entry.key & 0x7F, 3)
                        .arg(entry.value);
        } else {
            text += QStringLiteral("%1-%2 = %3 (%4)\n")
                        .arg(QString::number(entry.modifiers & 0x7F, 16).toUpper())
                        .arg(entry.key, 3)
                        .arg(characterText(entry.value))
                        .arg(entry.value);
        }
    }
    return text;
}

void LWKeyboard::listDeadKeyStates() const {
    findCharacterKeys();
    keystroke::log(-1, QStringLiteral("DEAD KEYS"));
    std::size_t number = 0;
    for (const KeyEffect& entry : keyEffects_) {
        if (entry.modifiers != kHeader && (entry.key & 0x80)) {
            keystroke::log(-1, QStringLiteral("dead key #%1 = %2 (%3)")
                                   .arg(number++)
                                   .arg(entry.value)
                                   .arg(QString::number(entry.value, 16).toUpper()));
        }
    }
}

void LWKeyboard::listKeyEffects() const {
    findCharacterKeys();
    const std::size_t shown = std::min<std::size_t>(300, keyEffects_.size());
    keystroke::log(-1, QStringLiteral("%1 key effects of %2").arg(shown).arg(keyEffects_.size()));
    for (std::size_t i = 0; i < shown; ++i) {
        const KeyEffect& entry = keyEffects_[i];
        const int modifiers = entry.modifiers & 0x7F;
        if (entry.modifiers == kHeader) {
            keystroke::log(-1, QStringLiteral("=== DEAD: %1 ===").arg(entry.value));
        } else if (entry.key & 0x80) {
            keystroke::log(-1, QStringLiteral("%1-%2 --> dead %3")
                                   .arg(QString::number(modifiers, 16).toUpper())
                                   .arg(entry.key & 0x7F, 3)
                                   .arg(entry.value));
        } else {
            QString name = QString::number(modifiers, 16).toUpper();
            if (modifiers == 0)
                name = QStringLiteral("-");
            if (modifiers == 2)
                name = QStringLiteral("S");
            if (modifiers == 8)
                name = QStringLiteral("A");
            if (modifiers == 10)
                name = QStringLiteral("SA");
            keystroke::log(-1, QStringLiteral("%1[%2]-%3 = %4 (%5)")
                                   .arg(QString::number(modifiers, 16).toUpper(), name)
                                   .arg(entry.key, 3)
                                   .arg(characterText(entry.value))
                                   .arg(entry.value));
        }
    }
}
