#pragma once
// The user's six global hot keys: show the set editor, pause, quick search,
// suggestion, define from the selection and define from the clipboard. Each
// is kept as its serialized description ("<modifiers>,<key code>") in the
// settings; applying them registers them on the X server in a fixed order,
// and a later setting that repeats an earlier one moves to the first free of
// three replacement keys, which is stored. A new value given by a field or a
// command is never moved: one that another hot key holds is refused. The
// tray menu is told each hot key's combination so its items show the same
// shortcut.
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "keystroke/LWHotKey.h"

class LWDefaults;

namespace keystroke::shell {

class GlobalHotKeys {
  public:
    enum Slot : int {
        ShowWindow,
        Pause,
        QuickSearch,
        Suggestion,
        DefineFromSelection,
        DefineFromClipboard,
    };
    static constexpr int kSlotCount = 6;

    struct SlotInfo {
        const char* settingKey;
        int menuTag;        // 0: no menu item
        const char* id;     // names the hot key to scripts and in the log
        const char* title;  // names the hot key to the person
    };
    static const std::array<SlotInfo, kSlotCount>& slots();
    // Ctrl-Alt-T, Ctrl-Super-T and Ctrl-Alt-Shift-T, in order of preference.
    static const QStringList& replacementHotKeys();
    // What earlier versions stored as those three, with bits no modifier
    // names; each reads as the replacement in its place.
    static const QStringList& formerReplacementHotKeys();
    // Why the canonical description cannot be the slot's: another slot of
    // `descriptions` (slot order) holds it. Empty when none does.
    static QString clashRefusal(int slot, const QString& canonical,
                                const QStringList& descriptions);
    // The descriptions after clashes are resolved: a description an earlier
    // one already took becomes the first unused replacement, or empty when
    // all three are used.
    static QStringList resolveClashes(const QStringList& stored);

    using MenuUpdater = std::function<void(int menuTag, int keyCode, std::uint64_t modifiers)>;

    // The pause slot may use a hot key owned elsewhere (the application
    // controller's); null: an own one.
    explicit GlobalHotKeys(LWDefaults& defaults, LWHotKey* pauseHotKey = nullptr);
    ~GlobalHotKeys();

    void setAction(Slot slot, LWHotKey::Action action);
    void setMenuUpdater(MenuUpdater updater) { menuUpdater_ = std::move(updater); }

    // Reads the six settings, resolves clashes (storing the moves) and
    // registers each hot key; menu items follow.
    void setupMenuHotkeys();
    // A field changed: stores its description under the slot's setting and
    // applies all six again. A description another hot key holds, or one
    // the rules refuse, is not stored: the answer says why (empty when it
    // was stored).
    QString store(Slot slot, const QString& description);
    // The six settings as stored now, in slot order.
    QStringList storedDescriptions() const;
    // Puts the six settings back (the preferences' Cancel) and applies them.
    void restore(const QStringList& descriptions);

    LWHotKey& hotKey(Slot slot);
    // Why a stored hot key is not registered (another program holds it);
    // empty when it is, or when none is set.
    QString problem(Slot slot) const;
    // Runs a hot key by its id ("pause", "quickSearch", ...); false for an
    // unknown id or a hot key that is not set.
    bool trigger(const QString& id);

    // While a field records a key, the key the user presses must reach the
    // field, not run one of our hot keys grabbed on the desktop: suspend()
    // lets all six go, resume() takes them again. Calls nest; a change
    // stored meanwhile is applied, and let go again, at once.
    void suspend();
    void resume();
    bool isSuspended() const { return suspensions_ > 0; }
    // The application's hot keys (the last made that still lives), for the
    // recording fields of windows that are not given them; null in tests
    // and tools without them.
    static GlobalHotKeys* running();

    // Holds the hot keys suspended while it lives (a field with the focus).
    // A window that goes after the hot keys (at quit) ends it harmlessly.
    class Suspension {
      public:
        explicit Suspension(GlobalHotKeys& hotKeys) : hotKeys_(hotKeys) { hotKeys_.suspend(); }
        ~Suspension() {
            if (running() == &hotKeys_) {
                hotKeys_.resume();
            }
        }
        Suspension(const Suspension&) = delete;
        Suspension& operator=(const Suspension&) = delete;

      private:
        GlobalHotKeys& hotKeys_;
    };

  private:
    LWDefaults& defaults_;
    std::array<std::unique_ptr<LWHotKey>, kSlotCount> own_;
    std::array<LWHotKey*, kSlotCount> hotKeys_{};
    std::array<QString, kSlotCount> problems_;
    MenuUpdater menuUpdater_;
    int suspensions_ = 0;
};

}  // namespace keystroke::shell
