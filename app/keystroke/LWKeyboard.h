#pragma once
// The keyboard layout that is currently selected: which keys exist, what each
// key types with and without modifiers, which keys (through dead keys if
// needed) type a given character, and how keys and modifiers are shown. One
// shared instance describes the current layout; it is replaced after a layout
// change and the watchers are told. Tables are built once per instance, on
// first use, never on a keystroke.
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/KeyboardLayout.h"

class LWKeyboardWatcher {
  public:
    virtual ~LWKeyboardWatcher() = default;
    virtual void keyboardChanged() = 0;
};

class LWKeyboard {
  public:
    // One entry of the key effect table.
    struct KeyEffect {
        std::uint8_t
            modifiers;        // modifier state >> 8, bit 7: typed in a dead-key state; 255: header
        std::uint8_t key;     // key code, bit 7: the key leads to a dead-key state
        std::uint32_t value;  // character, dead-key state reached, or a header's state
    };
    // One key press of a way to type a character.
    struct KeyStroke {
        int keyCode;
        std::uint32_t modifiers;  // 16-bit form
        bool operator==(const KeyStroke&) const = default;
    };

    // A keyboard without layout (no translations) until a layout source is set.
    explicit LWKeyboard(std::shared_ptr<const platform::KeyboardLayout> layout,
                        std::uint8_t keyboardType = kPCKeyboardType);

    static constexpr std::uint8_t kPCKeyboardType = 40;

    // --- shared keyboard and watchers
    // The layout source the shared keyboard follows (the X server, or the
    // simulated session in tests). Setting it makes the next request install
    // the change watcher anew.
    static void setLayoutSource(platform::KeyboardLayoutSource* source);
    // Makes the shared keyboard the source of the current keyboard input
    // source for the per-application input source lists (QMUtilities);
    // setting a layout source installs it too.
    static void installKeyboardSourceHook();
    static std::shared_ptr<LWKeyboard> currentKeyboard();
    static void installNotificationWatcher();
    static void keyboardChanged();
    static void updateCurrentKeyboard();
    static void addKeyboardWatcher(LWKeyboardWatcher* watcher);
    static void removeKeyboardWatcher(LWKeyboardWatcher* watcher);
    static void notifyWatchers();
    static void setCacheSize(int) {}
    static QString currentKeyboardLayoutName();

    // --- key facts independent of the layout
    static int keyboardZoneForKey(int keyCode);
    static int knownKeyboardType(int type);
    // Key codes listed by sections such as "0-10,12,50-200" of the physical
    // key file format.
    static std::array<bool, 128> physicalKeysFromSections(const QString& sections);
    static QString prefixForModifiers(std::uint32_t modifiers);
    static QString modifierStringForModifierMask(std::uint64_t eventMask);

    // --- this layout
    std::uint8_t keyboardType() const { return keyboardType_; }
    QString keyboardSourceName() const;
    QString keyboardSourceType() const;
    QString layoutName() const { return keyboardSourceName(); }
    QString localizedLayoutName() const { return keyboardSourceName(); }
    bool isInputMode() const { return keyboardSourceType() == QLatin1String("inputMode"); }
    bool isUnicodeKeyboard() const { return layout_ != nullptr; }
    bool isEqual(const LWKeyboard& other) const { return layoutName() == other.layoutName(); }
    QString description() const;
    const platform::KeyboardLayout* layout() const { return layout_.get(); }

    bool hasPhysicalKey(int keyCode) const;
    bool hasKey(int keyCode) const;
    const std::array<std::uint8_t, 128>& keyAssignment() const;
    QString labelForKey(int keyCode) const;
    int keyCodeForKeyLabeled(const QString& label) const;
    int keyCodeForCommandKeyLabeled(const QString& label) const;
    int keyCodeForUnicodeCharacter(char16_t character) const;
    QString keySequenceForCharacter(char16_t character) const;
    // The same way as keySequenceForCharacter, as key presses in order; empty
    // when the layout cannot type the character.
    std::vector<KeyStroke> keyStrokesForCharacter(char16_t character) const;
    std::uint32_t translateKey(int keyCode, std::uint32_t modifiers,
                               std::uint32_t& deadKeyState) const;
    int virtualKeyToGenerateChar(char16_t character, std::uint32_t modifiers) const;
    QString keyAssignmentString() const;
    QString keyEffectTableUpTo(std::size_t limit) const;
    // Diagnostics at trace level: the dead-key states, and the first 300 key
    // effects with modifier names.
    void listDeadKeyStates() const;
    void listKeyEffects() const;
    const std::vector<KeyEffect>& keyEffects() const;

  private:
    void findKeyLabels() const;
    void findCharacterKeys() const;
    void scanState(std::uint32_t state, std::vector<std::uint32_t>& deadStates,
                   std::vector<bool>& seenCharacters) const;
    int keyCodeAtPosition(qsizetype position, const char* operation) const;
    bool findWayToType(char16_t character, std::vector<KeyStroke>& steps) const;

    std::shared_ptr<const platform::KeyboardLayout> layout_;
    std::uint8_t keyboardType_;
    mutable bool labelsBuilt_ = false;
    mutable bool effectsBuilt_ = false;
    mutable std::size_t nAssignedKeys_ = 0;
    mutable std::array<std::uint8_t, 128> keyAssignment_{};
    mutable std::array<std::uint8_t, 128> missingAssignmentReported_{};
    mutable std::array<std::uint8_t, 128> keyForIndex_{};
    mutable QString keyLabels_;
    mutable QString commandKeyLabels_;
    mutable std::vector<KeyEffect> keyEffects_;
};
