#pragma once
// A system-wide keyboard shortcut: a key code with modifiers that, while
// registered, runs its action wherever the user presses it. Registrations go
// through the platform's hot-key service; a class-wide table maps the
// identifiers the service reports back (slot + 1) to the hot keys, and a new
// registration takes the lowest free slot.
//
// A combination that another hot key of ours or another application already
// holds is not registered; the refusal is kept in lastError() and told to the
// error reporter, so the user learns why the shortcut does nothing.
//
// Owners store a hot key as its serialized form "<modifiers>,<key code>"
// (1179648,49 for Command-Shift-Space).
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>

namespace platform {
class HotKeyService;
class KeyOutput;
}  // namespace platform

class LWHotKey {
  public:
    using Action = std::function<void(LWHotKey&)>;
    using ErrorReporter = std::function<void(const LWHotKey&, const QString& message)>;
    static constexpr std::uint64_t kNoModifiers = std::numeric_limits<std::uint64_t>::max();

    LWHotKey() = default;
    LWHotKey(int keyCode, std::uint64_t modifiers, Action action);
    ~LWHotKey();
    LWHotKey(const LWHotKey&) = delete;
    LWHotKey& operator=(const LWHotKey&) = delete;

    // The service registrations go to (none: nothing registers); the
    // application installs the X11 one, tests a simulated one. Hot keys
    // registered with the previous service are unregistered first.
    static void setService(platform::HotKeyService* service);
    static platform::HotKeyService* service();
    static void setErrorReporter(ErrorReporter reporter);

    int keyCode() const { return keyCode_; }
    void setKeyCode(int keyCode);
    std::uint64_t modifiers() const { return modifiers_; }
    void setModifiers(std::uint64_t modifiers);
    std::uint16_t carbonKeyCode() const { return std::uint16_t(keyCode_ & 0xFFFF); }
    std::uint32_t carbonModifiers() const;
    void setAction(Action action);
    const Action& action() const { return action_; }
    bool sendsHintexEvent() const { return sendsHintexEvent_; }
    void setSendsHintexEvent(bool sends) { sendsHintexEvent_ = sends; }

    QString serializedDescription() const;
    void setSerializedDescription(const QString& text);
    QString description() const;
    // The combination as a person reads it ("Ctrl+Shift+Space").
    QString displayName() const;

    bool isEnabled() const { return registeredID_ != 0; }
    std::uint32_t registeredID() const { return registeredID_; }
    void enable() { registerHotKey(); }
    void disable() { unregisterHotKey(); }
    void setEnabled(bool enabled);
    // False (with lastError) when the hot key stays unregistered.
    bool registerHotKey();
    void unregisterHotKey();
    void updateRegistration();
    QString lastError() const { return lastError_; }

    bool isValid() const;
    bool isUnique() const;

    void invoke();
    // Event flags masked with 0x1E0000 equal the modifiers and the key code
    // matches.
    bool matchesEvent(int keyCode, std::uint64_t eventFlags) const;
    // Types the hot key's own combination into the front application
    // without firing it.
    void postEvent(platform::KeyOutput& output);

    static LWHotKey* activeHotKeyWithKeyCodeCarbonModifiers(int keyCode, std::uint32_t carbon);
    // Handler of the service's events: presses invoke the hot key in that
    // slot; releases, identifier 0 and free slots do nothing.
    static void handleServiceEvent(std::uint32_t identifier, bool pressed);
    static std::size_t tableSize();

  private:
    void reportError(const QString& message);

    int keyCode_ = -1;
    std::uint64_t modifiers_ = kNoModifiers;
    Action action_;
    std::uint32_t registeredID_ = 0;
    bool sendsHintexEvent_ = true;
    QString lastError_;
};
