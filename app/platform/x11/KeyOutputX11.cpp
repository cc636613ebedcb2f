#include "platform/x11/KeyOutputX11.h"

#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <set>

#include "platform/KeyCodes.h"
#include "platform/x11/InputCaptureX11.h"

// Xlib defines KeyPress as a macro; name the layout's key press first.
using LayoutKeyPress = platform::KeyPress;

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon.h>

namespace platform::x11 {

namespace {

// evdev keycodes of the modifiers we hold around a key.
constexpr std::uint32_t kShiftKeycode = 50;
constexpr std::uint32_t kControlKeycode = 37;
constexpr std::uint32_t kLevel3Keycode = 108;  // right Alt: AltGr on layouts with a third level
constexpr std::uint32_t kSuperKeycode = 133;

struct ModifierKey {
    std::uint64_t flag;
    std::uint32_t keycode;
};
constexpr ModifierKey kModifierKeys[] = {{0x20000, kShiftKeycode},
                                         {0x40000, kControlKeycode},
                                         {0x80000, kLevel3Keycode},
                                         {0x100000, kSuperKeycode}};

std::uint32_t nativeKeycode(const LayoutKeyPress& press) {
    return keys::nativeForKeyCode(press.keyCode).value_or(0);
}

}  // namespace

KeyOutputX11::KeyOutputX11(const KeyboardLayoutSource& layouts, InputCaptureX11* capture,
                           QString recordFile)
    : layouts_(layouts), capture_(capture), recordFile_(std::move(recordFile)) {}

std::unique_ptr<KeyOutputX11> KeyOutputX11::open(const QByteArray& displayName,
                                                 const KeyboardLayoutSource& layouts,
                                                 InputCaptureX11* capture,
                                                 const QString& recordFile, QString* error) {
    std::unique_ptr<KeyOutputX11> output(new KeyOutputX11(layouts, capture, recordFile));
    output->display_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!output->display_) {
        if (error)
            *error = QStringLiteral("Cannot open the X display for key output.");
        return nullptr;
    }
    int event = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(output->display_, &event, &errorBase, &major, &minor)) {
        if (error)
            *error = QStringLiteral("The X server has no XTest extension; keys cannot be typed.");
        return nullptr;
    }
    output->clearRecordedKeycodes();
    output->findSpareKeycodes();
    return output;
}

KeyOutputX11::~KeyOutputX11() {
    if (!display_)
        return;
    if (inRun_)
        endOutputRun();
    restoreSpareKeycodes();
    XCloseDisplay(display_);
}

void KeyOutputX11::findSpareKeycodes() {
    spares_.clear();
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb)
        return;
    // A keycode that still carries our character stays ours; one whose
    // symbol changed was given to a new layout, which replaced our mapping.
    std::erase_if(mapped_, [&](const auto& entry) {
        const int keycode = int(entry.second);
        return keycode < xkb->min_key_code || keycode > xkb->max_key_code ||
               XkbKeyNumSyms(xkb, keycode) == 0 ||
               XkbKeySymEntry(xkb, keycode, 0, 0) != xkb_utf32_to_keysym(entry.first);
    });
    // From the top down: the high keycodes are the ones no keyboard sends.
    for (int keycode = xkb->max_key_code; keycode >= xkb->min_key_code; --keycode) {
        const bool empty = XkbKeyNumGroups(xkb, keycode) == 0 || XkbKeyNumSyms(xkb, keycode) == 0;
        const bool ours = std::ranges::any_of(
            mapped_, [&](const auto& entry) { return entry.second == std::uint32_t(keycode); });
        if (empty || ours)
            spares_.push_back(std::uint32_t(keycode));
    }
    XkbFreeKeyboard(xkb, 0, True);
    writeRecord();
}

void KeyOutputX11::clearRecordedKeycodes() {
    QFile file(recordFile_);
    if (recordFile_.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const auto lines = file.readAll().split('\n');
    file.close();
    for (const QByteArray& line : lines) {
        bool ok = false;
        const int keycode = line.trimmed().toInt(&ok);
        if (!ok || keycode < 8 || keycode > 255)
            continue;
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display_, keycode, 1, &none, 1);
    }
    XSync(display_, False);
    QFile::remove(recordFile_);
}

void KeyOutputX11::writeRecord() const {
    if (recordFile_.isEmpty())
        return;
    if (mapped_.empty()) {
        QFile::remove(recordFile_);
        return;
    }
    QSaveFile file(recordFile_);
    if (!file.open(QIODevice::WriteOnly))
        return;
    for (const auto& [character, keycode] : mapped_)
        file.write(QByteArray::number(keycode) + '\n');
    file.commit();
}

void KeyOutputX11::restoreSpareKeycodes() {
    if (mapped_.empty())
        return;
    for (const auto& [character, keycode] : mapped_) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display_, int(keycode), 1, &none, 1);
    }
    XSync(display_, False);
    mapped_.clear();
    writeRecord();
}

bool KeyOutputX11::beginOutputRun() {
    if (inRun_)
        return true;
    inRun_ = true;
    ++settleGeneration_;
    // The previous run's characters stay mapped: the receiver may not have
    // looked its last keys up yet, and remapping a keycode under it types
    // the wrong character. The new run reuses them and maps only what is
    // missing. A layout change since the last run may have given symbols to
    // keycodes that were empty, or taken ours.
    findSpareKeycodes();
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success)
        capsWasLocked_ = (state.locked_mods & LockMask) != 0;
    if (capsWasLocked_)
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
    XSync(display_, False);
    return capture_ ? capture_->holdUserKeys() : true;
}

void KeyOutputX11::endOutputRun() {
    if (!inRun_)
        return;
    inRun_ = false;
    if (capsWasLocked_)
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
    capsWasLocked_ = false;
    XSync(display_, False);
    if (capture_)
        capture_->releaseUserKeys();
    if (!mapped_.empty()) {
        // The receiver may still be reading the keys we sent: clear the
        // spare keycodes only once it has had time to look them up.
        const auto generation = settleGeneration_;
        QTimer::singleShot(kSettleMilliseconds, this, [this, generation] {
            if (generation == settleGeneration_ && !inRun_)
                restoreSpareKeycodes();
        });
    }
}

void KeyOutputX11::fakeKey(std::uint32_t keycode, bool down) {
    if (capture_)
        capture_->noteOwnOutput(keycode, down);
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
}

void KeyOutputX11::pressModifiers(std::uint64_t flags, bool down) {
    for (const auto& modifier : kModifierKeys)
        if (flags & modifier.flag)
            fakeKey(modifier.keycode, down);
}

bool KeyOutputX11::postKey(int keyCode, std::uint64_t modifierFlags, KeyDirection direction) {
    const auto native = keys::nativeForKeyCode(keyCode);
    if (!native)
        return false;
    pressModifiers(modifierFlags, true);
    if (direction != KeyDirection::Up)
        fakeKey(*native, true);
    if (direction != KeyDirection::Down)
        fakeKey(*native, false);
    pressModifiers(modifierFlags, false);
    XFlush(display_);
    return true;
}

TextOutcome KeyOutputX11::postText(const QString& text) {
    const auto layout = layouts_.currentLayout();
    if (!layout)
        return TextOutcome::NeedsPaste;
    const auto characters = text.toUcs4();
    // Plan the whole text first: a text that cannot be typed whole is not
    // typed in part.
    std::map<char32_t, std::vector<LayoutKeyPress>> ways;
    std::set<char32_t> missing;  // characters that need a spare keycode
    for (const char32_t character : characters) {
        if (ways.contains(character) || missing.contains(character))
            continue;
        auto way = keyPressesForCharacter(*layout, character);
        // A dead key and its base would go through the receiver's compose
        // handling, which may commit the character out of order with the
        // plain keys around it (or not at all without one): such characters
        // go on a spare keycode like those the layout lacks. The layout may
        // also still describe our own spare keycodes: a way over one of
        // them is no way.
        const bool overSpare =
            way.size() == 1 &&
            std::ranges::find(spares_, nativeKeycode(way.front())) != spares_.end();
        if (way.size() == 1 && !overSpare)
            ways[character] = std::move(way);
        else
            missing.insert(character);
    }
    std::vector<char32_t> toMap;
    for (const char32_t character : missing)
        if (!mapped_.contains(character))
            toMap.push_back(character);
    if (missing.size() > spares_.size())
        return TextOutcome::NeedsPaste;
    std::vector<std::uint32_t> unused;
    for (const auto keycode : spares_) {
        if (std::ranges::none_of(mapped_,
                                 [&](const auto& entry) { return entry.second == keycode; }))
            unused.push_back(keycode);
    }
    // Short of spare keycodes, characters of earlier runs that this text
    // does not use give theirs up.
    for (auto it = mapped_.begin(); unused.size() < toMap.size() && it != mapped_.end();) {
        if (missing.contains(it->first)) {
            ++it;
            continue;
        }
        unused.push_back(it->second);
        it = mapped_.erase(it);
    }
    // Map every new character before the first key goes out.
    for (const char32_t character : toMap) {
        const std::uint32_t keycode = unused.back();
        unused.pop_back();
        const KeySym keysym = xkb_utf32_to_keysym(character);
        // Same symbol on both levels, so Shift or a lock cannot change it.
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(display_, int(keycode), 2, syms, 1);
        mapped_[character] = keycode;
    }
    if (!toMap.empty()) {
        writeRecord();
        XSync(display_, False);
    }
    for (const char32_t character : characters) {
        if (const auto found = mapped_.find(character);
            found != mapped_.end() && missing.contains(character)) {
            fakeKey(found->second, true);
            fakeKey(found->second, false);
            continue;
        }
        for (const LayoutKeyPress& press : ways[character])
            postKey(press.keyCode, keys::eventFlagsFromCarbon(press.modifiers),
                    KeyDirection::DownUp);
    }
    XFlush(display_);
    return TextOutcome::Typed;
}

}  // namespace platform::x11
