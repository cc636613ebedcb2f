#include <QList>

#include "platform/sim/KeyOutputSim.h"

#include <map>
#include <set>

#include "platform/KeyCodes.h"

namespace platform::sim {

bool KeyOutputSim::beginOutputRun() {
    inRun_ = true;
    return session_.holdUserKeys();
}

void KeyOutputSim::endOutputRun() {
    inRun_ = false;
    session_.releaseUserKeys();
}

bool KeyOutputSim::postKey(int keyCode, std::uint64_t modifierFlags, KeyDirection direction) {
    if (!keys::nativeForKeyCode(keyCode))
        return false;
    ++postedKeys_;
    session_.deliverOwnKey(keyCode, modifierFlags, direction);
    return true;
}

bool KeyOutputSim::canTypeText(const QString& text) {
    const auto layout = session_.layouts().currentLayout();
    if (!layout)
        return false;
    std::set<char32_t> missing;
    for (const char32_t character : typedCharacters(text)) {
        if (!keyPressForTypingControl(character) &&
            keyPressesForCharacter(*layout, character).empty())
            missing.insert(character);
    }
    return int(missing.size()) <= kSpareKeycodes;
}

TextOutcome KeyOutputSim::postText(const QString& text) {
    const auto layout = session_.layouts().currentLayout();
    if (!layout)
        return TextOutcome::NeedsPaste;
    // Plan everything first: a text that cannot be typed whole is not typed
    // in part.
    std::map<char32_t, std::vector<KeyPress>> ways;
    std::map<char32_t, std::uint32_t> spare;
    const std::uint32_t firstSpare = 248;  // evdev keycodes without symbols
    const QList<uint> characters = typedCharacters(text);
    for (const char32_t character : characters) {
        if (ways.contains(character) || spare.contains(character))
            continue;
        if (const auto control = keyPressForTypingControl(character)) {
            ways[character] = {*control};
            continue;
        }
        auto way = keyPressesForCharacter(*layout, character);
        if (!way.empty()) {
            ways[character] = std::move(way);
        } else {
            if (int(spare.size()) == kSpareKeycodes)
                return TextOutcome::NeedsPaste;
            spare[character] = firstSpare - std::uint32_t(spare.size());
        }
    }
    for (const char32_t character : characters) {
        if (const auto found = spare.find(character); found != spare.end()) {
            ++postedKeys_;
            session_.deliverOwnText(QString::fromUcs4(&character, 1), found->second);
            continue;
        }
        for (const KeyPress& press : ways[character]) {
            postKey(press.keyCode, keys::eventFlagsFromCarbon(press.modifiers),
                    KeyDirection::DownUp);
        }
    }
    return TextOutcome::Typed;
}

}  // namespace platform::sim
