#include "keystroke/KeyMarkerLayout.h"

#include "expansion/ExpansionProcessor.h"
#include "foundation/Logger.h"
#include "keystroke/LWKeyboard.h"

namespace keystroke {

KeyMarkerParser::KeyLookup keyLookupFor(std::shared_ptr<const LWKeyboard> keyboard) {
    KeyMarkerParser::KeyLookup lookup;
    if (!keyboard)
        return lookup;
    lookup.keyLabeled = [keyboard](const QString &label) { return keyboard->keyCodeForKeyLabeled(label); };
    lookup.commandKeyLabeled = [keyboard](const QString &label) {
        return keyboard->keyCodeForCommandKeyLabeled(label);
    };
    lookup.keyTyping = [keyboard](char16_t character) { return keyboard->keyCodeForUnicodeCharacter(character); };
    lookup.keySequence = [keyboard](char16_t character) { return keyboard->keySequenceForCharacter(character); };
    return lookup;
}

KeyMarkerComponents LayoutKeyMarkerResolver::componentsOfKeyMarker(const QString &marker) {
    const KeyMarkerParser::Components parsed =
        KeyMarkerParser::componentsOfKeyMarker(marker, keyLookupFor(LWKeyboard::currentKeyboard()));
    KeyMarkerComponents components;
    components.error = parsed.error;
    components.keyCode = parsed.keyCode.value_or(0);
    components.repeat = parsed.repeat.value_or(1);
    components.modifierString = parsed.modifierString;
    components.debug = parsed.debug;
    if (parsed.error)
        Logger::logWithLevel(Logger::Debug, "key marker of %@ characters not understood", marker.size());
    return components;
}

void installKeyMarkerResolver() {
    ExpansionServices services = ExpansionProcessor::services();
    services.keyMarkers = std::make_shared<LayoutKeyMarkerResolver>();
    ExpansionProcessor::setServices(std::move(services));
}

} // namespace keystroke
