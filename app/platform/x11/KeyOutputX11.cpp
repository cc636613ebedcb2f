#include "platform/x11/KeyOutputX11.h"

#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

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
    // From the top down: the high keycodes are the ones no keyboard sends.
    for (int keycode = xkb->max_key_code; keycode >= xkb->min_key_code; --keycode) {
        if (XkbKeyNumGroups(xkb, keycode) == 0 || XkbKeyNumSyms(xkb, keycode) == 0)
            spares_.push_back(std::uint32_t(keycode));
    }
    XkbFreeKeyboard(xkb, 0, True);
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
    // The previous run's characters have had their time; the new run maps
    // its own.
    restoreSpareKeycodes();
    // A layout change since the last run may have given symbols to keycodes
    // that were empty.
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
    // Plan the whole text first: a text that cannot be typed whole is not
    // typed in part.
    std::map<char32_t, std::vector<LayoutKeyPress>> ways;
    std::map<char32_t, std::uint32_t> needed = mapped_;
    std::size_t freeSpare = mapped_.size();
    for (const char32_t character : text.toUcs4()) {
        if (ways.contains(character) || needed.contains(character))
            continue;
        auto way = keyPressesForCharacter(*layout, character);
        if (!way.empty()) {
            ways[character] = std::move(way);
            continue;
        }
        if (freeSpare == spares_.size())
            return TextOutcome::NeedsPaste;
        needed[character] = 0;
        ++freeSpare;
    }
    // Map every new character before the first key goes out.
    std::vector<std::uint32_t> unused;
    for (auto keycode : spares_) {
        const bool taken = std::any_of(mapped_.begin(), mapped_.end(),
                                       [&](const auto& entry) { return entry.second == keycode; });
        if (!taken)
            unused.push_back(keycode);
    }
    bool changed = false;
    for (auto& [character, keycode] : needed) {
        if (mapped_.contains(character))
            continue;
        keycode = unused.back();
        unused.pop_back();
        KeySym keysym = xkb_utf32_to_keysym(character);
        // Same symbol on both levels, so Shift or a lock cannot change it.
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(display_, int(keycode), 2, syms, 1);
        mapped_[character] = keycode;
        changed = true;
    }
    if (changed) {
        writeRecord();
        XSync(display_, False);
    }
    for (const char32_t character : text.toUcs4()) {
        if (const auto found = mapped_.find(character); found != mapped_.end()) {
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
