#include "platform/x11/KeyOutputX11.h"

#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <set>

#include "platform/KeyCodes.h"
#include "platform/TypingTrace.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/X11Display.h"

// Xlib defines KeyPress as a macro; name the layout's key press first.
using LayoutKeyPress = platform::KeyPress;

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon.h>

namespace platform::x11 {

namespace {

// evdev keycodes of the modifiers we hold around a key. Shift is the right
// one: remote desktops, on-screen keyboards and xdotool type their capitals
// on the same keyboard as we do with the left one, and the server keeps one
// state per key there, so a press of the same key by both would be one
// press (the second dropped) and either one's release would let go of it
// for both. On keys of their own each one's Shift is seen as it goes.
constexpr std::uint32_t kShiftKeycode = 62;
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

bool KeyOutputX11::setSpareSymbols(
    const std::vector<std::pair<std::uint32_t, unsigned long>>& symbols) {
    if (symbols.empty())
        return true;
    // The core keyboard passes a change on to the keyboards attached to it,
    // not to the ones floating off it (those the capture holds for the
    // output). When such a keyboard types again after the output, the core
    // keyboard takes its keymap: without our symbols, an application that
    // looks the output's last keys up only then (after the keymap change
    // they brought) found nothing on the spare keycode, and an emoji was
    // missing. Those keyboards get the same symbols.
    const bool core = setSpareSymbolsOn(XkbUseCoreKbd, symbols);
    // A keyboard unplugged meanwhile is an error of no interest.
    const XErrorTrap errors(display_, XErrorTrap::Keeping::Drop);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XIFloatingSlave)
            continue;
        const bool keyboard =
            std::any_of(devices[i].classes, devices[i].classes + devices[i].num_classes,
                        [](const XIAnyClassInfo* info) { return info->type == XIKeyClass; });
        if (keyboard)
            setSpareSymbolsOn(unsigned(devices[i].deviceid), symbols);
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    XSync(display_, False);
    return core;
}

bool KeyOutputX11::setSpareSymbolsOn(
    unsigned device, const std::vector<std::pair<std::uint32_t, unsigned long>>& symbols) {
    // One request for all keycodes: every change of the keyboard mapping
    // makes each client of the server fetch and compile the keymap again,
    // which costs far more than the keys themselves.
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, device);
    if (!xkb)
        return false;
    std::uint32_t first = 255;
    std::uint32_t last = 0;
    bool ok = true;
    for (const auto& [keycode, keysym] : symbols) {
        if (int(keycode) < xkb->min_key_code || int(keycode) > xkb->max_key_code) {
            ok = false;
            continue;
        }
        first = std::min(first, keycode);
        last = std::max(last, keycode);
        XkbSymMapPtr map = &xkb->map->key_sym_map[keycode];
        if (keysym == NoSymbol) {
            XkbResizeKeySyms(xkb, int(keycode), 0);
            map->group_info = XkbSetNumGroups(0, 0);
            map->width = 0;
            continue;
        }
        KeySym* syms = XkbResizeKeySyms(xkb, int(keycode), 2);
        if (!syms) {
            ok = false;
            continue;
        }
        // Same symbol on both levels of one group, so Shift or a lock cannot
        // change it, whichever group is active.
        map->kt_index[0] = XkbTwoLevelIndex;
        map->group_info = XkbSetNumGroups(0, 1);
        map->width = 2;
        syms = XkbKeySymsPtr(xkb, keycode);
        syms[0] = syms[1] = KeySym(keysym);
    }
    if (first <= last) {
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = KeyCode(first);
        changes.num_key_syms = (unsigned char)(last - first + 1);
        ok = XkbChangeMap(display_, xkb, &changes) && ok;
    }
    XkbFreeKeyboard(xkb, 0, True);
    return ok;
}

void KeyOutputX11::clearRecordedKeycodes() {
    QFile file(recordFile_);
    if (recordFile_.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const auto lines = file.readAll().split('\n');
    file.close();
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb)
        return;
    // Each line is "keycode keysym". A keycode is cleared only while it still
    // carries the character we gave it: a layout loaded since then may have
    // put a key of its own there.
    std::vector<std::pair<std::uint32_t, unsigned long>> cleared;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 2)
            continue;
        bool keycodeOk = false;
        bool keysymOk = false;
        const int keycode = fields[0].toInt(&keycodeOk);
        const unsigned long keysym = fields[1].toULong(&keysymOk, 16);
        if (!keycodeOk || !keysymOk || keysym == NoSymbol || keycode < xkb->min_key_code ||
            keycode > xkb->max_key_code)
            continue;
        if (XkbKeyNumSyms(xkb, keycode) > 0 && XkbKeySymEntry(xkb, keycode, 0, 0) == keysym)
            cleared.emplace_back(std::uint32_t(keycode), NoSymbol);
    }
    XkbFreeKeyboard(xkb, 0, True);
    setSpareSymbols(cleared);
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
        file.write(QByteArray::number(keycode) + ' ' +
                   QByteArray::number(qulonglong(xkb_utf32_to_keysym(character)), 16) + '\n');
    file.commit();
}

void KeyOutputX11::restoreSpareKeycodes() {
    if (mapped_.empty())
        return;
    // Forgets keycodes a new layout has taken over since: they are its keys
    // now, not ours to clear.
    findSpareKeycodes();
    std::vector<std::pair<std::uint32_t, unsigned long>> cleared;
    for (const auto& [character, keycode] : mapped_)
        cleared.emplace_back(keycode, NoSymbol);
    setSpareSymbols(cleared);
    mapped_.clear();
    writeRecord();
}

bool KeyOutputX11::beginOutputRun() {
    if (inRun_)
        return true;
    inRun_ = true;
    mappedThisRun_.clear();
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
    if (capsWasLocked_) {
        if (capture_)
            capture_->noteOutputUnlocksCapsLock();
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
    }
    XSync(display_, False);
    typingTrace("output run begins%s", capsWasLocked_ ? ", Caps Lock off for it" : "");
    return capture_ ? capture_->holdUserKeys() : true;
}

void KeyOutputX11::endOutputRun() {
    if (!inRun_)
        return;
    inRun_ = false;
    typingTrace("output run ends");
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

void KeyOutputX11::keepRunFor(std::chrono::milliseconds scheduled) {
    if (inRun_ && capture_)
        capture_->setHoldTimeLeft(scheduled + kHoldMargin);
}

void KeyOutputX11::fakeKey(std::uint32_t keycode, bool down) {
    if (capture_)
        capture_->noteOwnOutput(keycode, down);
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    typingTrace("output %c%u serial %lu", down ? 'd' : 'u', keycode, NextRequest(display_) - 1);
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

bool KeyOutputX11::planText(const QString& text, TextPlan& plan) {
    const auto layout = layouts_.currentLayout();
    if (!layout)
        return false;
    if (layout != tableLayout_) {
        tableLayout_ = layout;
        singleKeys_ = singleKeyPresses(*layout);
    }
    plan.characters = typedCharacters(text);
    // Characters that take a dead key and a base go on a spare keycode like
    // those the layout lacks: the pair would go through the receiver's
    // compose handling, which may commit the character out of order with
    // the plain keys around it (or not at all without one). The layout may
    // also still describe our own spare keycodes: a way over one of them is
    // no way.
    for (const char32_t character : plan.characters) {
        if (plan.ways.contains(character) || plan.missing.contains(character))
            continue;
        if (const auto control = keyPressForTypingControl(character)) {
            plan.ways.emplace(character, *control);
            continue;
        }
        const auto way = singleKeys_.find(character);
        if (way != singleKeys_.end() &&
            std::ranges::find(spares_, nativeKeycode(way->second)) == spares_.end())
            plan.ways.emplace(character, way->second);
        else
            plan.missing.insert(character);
    }
    return true;
}

bool KeyOutputX11::canTypeText(const QString& text) {
    TextPlan plan;
    if (!planText(text, plan))
        return false;
    std::size_t toMap = 0;
    std::size_t kept = 0;  // keycodes the text or this run's earlier keys still need
    for (const char32_t character : plan.missing)
        if (!mapped_.contains(character))
            ++toMap;
    for (const auto& [character, keycode] : mapped_)
        if (plan.missing.contains(character) || (inRun_ && mappedThisRun_.contains(character)))
            ++kept;
    return toMap <= spares_.size() - std::min(kept, spares_.size());
}

bool KeyOutputX11::mapCharacters(const std::set<char32_t>& missing) {
    std::vector<char32_t> toMap;
    for (const char32_t character : missing)
        if (!mapped_.contains(character))
            toMap.push_back(character);
    if (toMap.empty())
        return true;
    std::size_t kept = 0;  // keycodes this run cannot give up for the text
    for (const auto& [character, keycode] : mapped_)
        if (missing.contains(character) || mappedThisRun_.contains(character))
            ++kept;
    if (toMap.size() > spares_.size() - std::min(kept, spares_.size()))
        return false;
    std::vector<std::uint32_t> unused;
    for (const auto keycode : spares_) {
        if (std::ranges::none_of(mapped_,
                                 [&](const auto& entry) { return entry.second == keycode; }))
            unused.push_back(keycode);
    }
    // Short of spare keycodes, characters of earlier runs that this text
    // does not use give theirs up. Characters mapped in this run stay: its
    // earlier keys may still be unread.
    for (auto it = mapped_.begin(); unused.size() < toMap.size() && it != mapped_.end();) {
        if (missing.contains(it->first) || mappedThisRun_.contains(it->first)) {
            ++it;
            continue;
        }
        unused.push_back(it->second);
        it = mapped_.erase(it);
    }
    std::vector<std::pair<std::uint32_t, unsigned long>> symbols;
    for (const char32_t character : toMap) {
        const std::uint32_t keycode = unused.back();
        unused.pop_back();
        symbols.emplace_back(keycode, xkb_utf32_to_keysym(character));
        mapped_[character] = keycode;
        mappedThisRun_.insert(character);
    }
    // Recorded first: a crash right after still finds them cleared.
    writeRecord();
    if (!setSpareSymbols(symbols)) {
        restoreSpareKeycodes();
        return false;
    }
    return true;
}

void KeyOutputX11::prepareText(const QString& text) {
    // Outside a run the settle timer may clear whatever we map now.
    if (!inRun_)
        return;
    TextPlan plan;
    // A text with more missing characters than spare keycodes is left to
    // its parts, each of which may still fit.
    if (planText(text, plan))
        mapCharacters(plan.missing);
}

TextOutcome KeyOutputX11::postText(const QString& text) {
    // Plan the whole text first: a text that cannot be typed whole is not
    // typed in part. Every character goes on its keycode before the first
    // key goes out.
    TextPlan plan;
    if (!planText(text, plan) || !mapCharacters(plan.missing))
        return TextOutcome::NeedsPaste;
    for (const char32_t character : plan.characters) {
        if (plan.missing.contains(character)) {
            const std::uint32_t keycode = mapped_.at(character);
            fakeKey(keycode, true);
            fakeKey(keycode, false);
            continue;
        }
        const LayoutKeyPress& press = plan.ways.at(character);
        postKey(press.keyCode, keys::eventFlagsFromCarbon(press.modifiers), KeyDirection::DownUp);
    }
    XFlush(display_);
    return TextOutcome::Typed;
}

}  // namespace platform::x11
