#pragma once
// A keyboard layout on xkbcommon: one group of a keymap, with dead keys run
// through the compose table of the "en_US.UTF-8" locale. Keymaps come from
// the X server (x11/KeyboardLayoutSourceX11) or from layout names (tests and
// the simulated session).
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/KeyboardLayout.h"

struct xkb_keymap;
struct xkb_state;
struct xkb_compose_table;

namespace platform {

class XkbKeyboardLayout final : public KeyboardLayout {
  public:
    // Takes its own reference on the keymap and the compose table.
    XkbKeyboardLayout(xkb_keymap* keymap, std::uint32_t group, xkb_compose_table* compose);
    ~XkbKeyboardLayout() override;
    XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
    XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;

    // A layout from names (rules "evdev", model "pc105"); "de" or "fr" with an
    // optional variant. Null with the reason in *error when xkbcommon cannot
    // build it or the compose table is missing.
    static std::shared_ptr<XkbKeyboardLayout> fromNames(const QString& layout,
                                                        const QString& variant, QString* error);

    // The compose table of "en_US.UTF-8", loaded once per process; null with
    // the reason when the system's locale file is missing or unreadable.
    static xkb_compose_table* sharedComposeTable(QString* error);

    QString name() const override;
    QString sourceType() const override { return QStringLiteral("layout"); }
    bool hasPhysicalKey(int keyCode) const override;
    std::uint32_t translateKey(int keyCode, std::uint32_t modifiers,
                               std::uint32_t& deadKeyState) const override;
    QString displayText(int keyCode, std::uint32_t modifiers) const override;

    std::uint32_t group() const { return group_; }
    // The evdev keycode and modifiers that type the character directly (no
    // dead key), lowest keycode and fewest modifiers first; used by output.
    bool findDirectKey(char32_t character, std::uint32_t& nativeKeycode,
                       std::uint32_t& modifiers) const;
    // Keycodes that carry no symbol in this keymap: room for characters the
    // layout lacks.
    std::vector<std::uint32_t> spareKeycodes() const;

  private:
    std::uint32_t keysymFor(std::uint32_t nativeKeycode, std::uint32_t modifiers) const;
    std::uint32_t internSequence(const std::vector<std::uint32_t>& keysyms) const;

    xkb_keymap* keymap_;
    xkb_state* state_;
    xkb_compose_table* compose_;
    std::uint32_t group_;
    // The masks of the modifiers that keysymFor sets, looked up once: a scan
    // of the layout asks for tens of thousands of keys.
    std::uint32_t shiftMask_ = 0;
    std::uint32_t optionMask_ = 0;
    std::uint32_t capsMask_ = 0;
    std::uint32_t numMask_ = 0;
    // Dead-key states are the pending compose sequences, numbered from 1 in
    // the order they are first reached.
    mutable std::vector<std::vector<std::uint32_t>> sequences_;
};

}  // namespace platform
