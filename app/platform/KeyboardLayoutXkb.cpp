#include "platform/KeyboardLayoutXkb.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <QFileInfo>

#include <mutex>

#include "platform/KeyCodes.h"

namespace platform {

namespace {

using namespace platform::keys;

constexpr const char* kComposeLocale = "en_US.UTF-8";
constexpr const char* kComposeFile = "/usr/share/X11/locale/en_US.UTF-8/Compose";

bool isDeadKeysym(xkb_keysym_t keysym) {
    return (keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_greek) ||
           keysym == XKB_KEY_Multi_key;
}

// The character a dead key shows on its key cap.
char32_t spacingCharacterOfDeadKey(xkb_keysym_t keysym) {
    switch (keysym) {
        case XKB_KEY_dead_grave:
            return U'`';
        case XKB_KEY_dead_acute:
            return U'\u00B4';
        case XKB_KEY_dead_circumflex:
            return U'^';
        case XKB_KEY_dead_tilde:
            return U'~';
        case XKB_KEY_dead_macron:
            return U'\u00AF';
        case XKB_KEY_dead_breve:
            return U'\u02D8';
        case XKB_KEY_dead_abovedot:
            return U'\u02D9';
        case XKB_KEY_dead_diaeresis:
            return U'\u00A8';
        case XKB_KEY_dead_abovering:
            return U'\u00B0';
        case XKB_KEY_dead_doubleacute:
            return U'\u02DD';
        case XKB_KEY_dead_caron:
            return U'\u02C7';
        case XKB_KEY_dead_cedilla:
            return U'\u00B8';
        case XKB_KEY_dead_ogonek:
            return U'\u02DB';
        case XKB_KEY_dead_belowdot:
            return U'.';
        default:
            return 0;
    }
}

// Keys without a character still answer the control characters the
// keystroke logic expects of them (Enter 3, arrows 28 to 31, ...).
std::uint32_t controlCharacterOfKey(int keyCode) {
    switch (keyCode) {
        case kKeyHome:
            return 0x01;
        case kKeyKeypadEnter:
            return 0x03;
        case kKeyEnd:
            return 0x04;
        case kKeyHelp:
            return 0x05;
        case kKeyDelete:
            return 0x08;
        case kKeyPageUp:
            return 0x0B;
        case kKeyPageDown:
            return 0x0C;
        case kKeyEscape:
            return 0x1B;
        case kKeyLeftArrow:
            return 0x1C;
        case kKeyRightArrow:
            return 0x1D;
        case kKeyUpArrow:
            return 0x1E;
        case kKeyDownArrow:
            return 0x1F;
        case kKeyForwardDelete:
            return 0x7F;
        default:
            return 0;
    }
}

std::uint32_t packUtf16(const QString& text) {
    if (text.isEmpty())
        return 0;
    if (text.size() == 1)
        return text.at(0).unicode();
    return (std::uint32_t(text.at(1).unicode()) << 16) | text.at(0).unicode();
}

QString textOfCodePoint(char32_t codePoint) {
    if (codePoint == 0)
        return {};
    return QString::fromUcs4(&codePoint, 1);
}

// packUtf16(textOfCodePoint(c)) without a string in between: a scan of the
// layout packs one character for every key in every state.
std::uint32_t packCodePoint(char32_t codePoint) {
    if (codePoint < 0xD800 || (codePoint >= 0xE000 && codePoint < 0x10000))
        return std::uint32_t(codePoint);
    if (codePoint >= 0x10000 && codePoint <= 0x10FFFF) {
        const char32_t offset = codePoint - 0x10000;
        const std::uint32_t high = 0xD800 + (offset >> 10);
        const std::uint32_t low = 0xDC00 + (offset & 0x3FF);
        return (low << 16) | high;
    }
    return packUtf16(textOfCodePoint(codePoint));
}

struct ComposeHolder {
    xkb_context* context = nullptr;
    xkb_compose_table* table = nullptr;
    QString error;
};

}  // namespace

xkb_compose_table* XkbKeyboardLayout::sharedComposeTable(QString* error) {
    static ComposeHolder holder;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!QFileInfo::exists(QString::fromLatin1(kComposeFile))) {
            holder.error = QStringLiteral("the compose file %1 is missing (install libx11-data)")
                               .arg(QString::fromLatin1(kComposeFile));
            return;
        }
        holder.context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (holder.context) {
            holder.table = xkb_compose_table_new_from_locale(holder.context, kComposeLocale,
                                                             XKB_COMPOSE_COMPILE_NO_FLAGS);
        }
        if (!holder.table) {
            holder.error = QStringLiteral("cannot read the compose table of %1")
                               .arg(QString::fromLatin1(kComposeLocale));
        }
    });
    if (!holder.table && error)
        *error = holder.error;
    return holder.table;
}

std::shared_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromNames(const QString& layout,
                                                                const QString& variant,
                                                                QString* error) {
    xkb_compose_table* compose = sharedComposeTable(error);
    if (!compose)
        return nullptr;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) {
        if (error)
            *error = QStringLiteral("cannot create an xkbcommon context");
        return nullptr;
    }
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    const xkb_rule_names names{"evdev", "pc105", layoutName.constData(), variantName.constData(),
                               ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    if (!keymap) {
        if (error)
            *error = QStringLiteral("no keyboard layout named \"%1\"").arg(layout);
        return nullptr;
    }
    auto result = std::make_shared<XkbKeyboardLayout>(keymap, 0, compose);
    xkb_keymap_unref(keymap);
    return result;
}

XkbKeyboardLayout::XkbKeyboardLayout(xkb_keymap* keymap, std::uint32_t group,
                                     xkb_compose_table* compose)
    : keymap_(xkb_keymap_ref(keymap)),
      state_(xkb_state_new(keymap)),
      compose_(xkb_compose_table_ref(compose)),
      group_(group) {
    const auto bit = [this](const char* name) -> std::uint32_t {
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
        return index == XKB_MOD_INVALID ? 0 : std::uint32_t(1) << index;
    };
    shiftMask_ = bit(XKB_MOD_NAME_SHIFT);
    // Option types the third and fourth levels, as AltGr does; the evdev
    // rules put that level switch on Mod5.
    optionMask_ = bit("Mod5");
    capsMask_ = bit(XKB_MOD_NAME_CAPS);
    numMask_ = bit(XKB_MOD_NAME_NUM);
}

XkbKeyboardLayout::~XkbKeyboardLayout() {
    xkb_state_unref(state_);
    xkb_compose_table_unref(compose_);
    xkb_keymap_unref(keymap_);
}

QString XkbKeyboardLayout::name() const {
    const char* layoutName = xkb_keymap_layout_get_name(keymap_, group_);
    return layoutName ? QString::fromUtf8(layoutName) : QString();
}

bool XkbKeyboardLayout::hasPhysicalKey(int keyCode) const {
    const auto native = nativeForKeyCode(keyCode);
    return native && xkb_keymap_num_layouts_for_key(keymap_, *native) > 0;
}

std::uint32_t XkbKeyboardLayout::keysymFor(std::uint32_t nativeKeycode,
                                           std::uint32_t modifiers) const {
    xkb_mod_mask_t depressed = 0;
    xkb_mod_mask_t locked = 0;
    if (modifiers & kCarbonShift)
        depressed |= shiftMask_;
    if (modifiers & kCarbonOption)
        depressed |= optionMask_;
    if (modifiers & kCarbonCapsLock)
        locked |= capsMask_;
    // The keypad types its digits, as the logic expects of it.
    locked |= numMask_;
    xkb_state_update_mask(state_, depressed, 0, locked, 0, 0, group_);
    return xkb_state_key_get_one_sym(state_, nativeKeycode);
}

std::uint32_t XkbKeyboardLayout::internSequence(const std::vector<std::uint32_t>& keysyms) const {
    for (std::size_t i = 0; i < sequences_.size(); ++i) {
        if (sequences_[i] == keysyms)
            return std::uint32_t(i + 1);
    }
    sequences_.push_back(keysyms);
    return std::uint32_t(sequences_.size());
}

std::uint32_t XkbKeyboardLayout::translateKey(int keyCode, std::uint32_t modifiers,
                                              std::uint32_t& deadKeyState) const {
    const auto native = nativeForKeyCode(keyCode);
    if (!native) {
        deadKeyState = 0;
        return 0;
    }
    const xkb_keysym_t keysym = keysymFor(*native, modifiers);
    const bool pending = deadKeyState > 0 && deadKeyState <= sequences_.size();
    if (!isDeadKeysym(keysym)) {
        const char32_t codePoint = xkb_keysym_to_utf32(keysym);
        if (codePoint == 0) {
            // Modifier keys leave a pending dead key alone; other keys without
            // a character end it.
            if (keysym == XKB_KEY_NoSymbol ||
                (keysym >= XKB_KEY_Shift_L && keysym <= XKB_KEY_Hyper_R) ||
                (keysym >= XKB_KEY_ISO_Lock && keysym <= XKB_KEY_ISO_Level5_Lock) ||
                keysym == XKB_KEY_Mode_switch) {
                return 0;
            }
            deadKeyState = 0;
            return controlCharacterOfKey(keyCode);
        }
        if (codePoint < 0x20 || codePoint == 0x7F) {
            deadKeyState = 0;
            const std::uint32_t control = controlCharacterOfKey(keyCode);
            return control ? control : codePoint;
        }
        if (!pending) {
            deadKeyState = 0;
            return packCodePoint(codePoint);
        }
    }
    std::vector<std::uint32_t> sequence;
    if (pending)
        sequence = sequences_[deadKeyState - 1];
    sequence.push_back(keysym);

    xkb_compose_state* compose = xkb_compose_state_new(compose_, XKB_COMPOSE_STATE_NO_FLAGS);
    for (const std::uint32_t step : sequence)
        xkb_compose_state_feed(compose, step);
    const xkb_compose_status status = xkb_compose_state_get_status(compose);
    std::uint32_t result = 0;
    if (status == XKB_COMPOSE_COMPOSING) {
        deadKeyState = internSequence(sequence);
    } else if (status == XKB_COMPOSE_COMPOSED) {
        char utf8[64] = {};
        xkb_compose_state_get_utf8(compose, utf8, sizeof utf8);
        result = packUtf16(QString::fromUtf8(utf8));
        deadKeyState = 0;
    } else {
        // A sequence the table does not know is dropped and the key types its
        // own character, as compose-aware clients do.
        deadKeyState = 0;
        result = isDeadKeysym(keysym) ? 0 : packUtf16(textOfCodePoint(xkb_keysym_to_utf32(keysym)));
    }
    xkb_compose_state_unref(compose);
    return result;
}

QString XkbKeyboardLayout::displayText(int keyCode, std::uint32_t modifiers) const {
    const auto native = nativeForKeyCode(keyCode);
    if (!native)
        return {};
    const xkb_keysym_t keysym = keysymFor(*native, modifiers);
    if (isDeadKeysym(keysym))
        return textOfCodePoint(spacingCharacterOfDeadKey(keysym));
    return textOfCodePoint(xkb_keysym_to_utf32(keysym));
}

bool XkbKeyboardLayout::findDirectKey(char32_t character, std::uint32_t& nativeKeycode,
                                      std::uint32_t& modifiers) const {
    static constexpr std::uint32_t kLevels[] = {0, kCarbonShift, kCarbonOption,
                                                kCarbonShift | kCarbonOption};
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_);
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
    for (const std::uint32_t level : kLevels) {
        for (xkb_keycode_t keycode = first; keycode <= last; ++keycode) {
            const xkb_keysym_t keysym = keysymFor(keycode, level);
            if (!isDeadKeysym(keysym) && xkb_keysym_to_utf32(keysym) == character) {
                nativeKeycode = keycode;
                modifiers = level;
                return true;
            }
        }
    }
    return false;
}

std::vector<std::uint32_t> XkbKeyboardLayout::spareKeycodes() const {
    std::vector<std::uint32_t> spare;
    for (xkb_keycode_t keycode = std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(keymap_));
         keycode <= std::min<xkb_keycode_t>(255, xkb_keymap_max_keycode(keymap_)); ++keycode) {
        if (xkb_keymap_num_layouts_for_key(keymap_, keycode) == 0)
            spare.push_back(keycode);
    }
    return spare;
}

}  // namespace platform
