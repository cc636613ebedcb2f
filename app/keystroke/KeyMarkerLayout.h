#pragma once
// Key markers carried out on the keyboard layout in use: the expansion
// processor's resolver of "{key:…}" markers finds plain characters through
// the current LWKeyboard.
#include "expansion/ExpansionServices.h"
#include "expansion/KeyMarkerParser.h"

#include <memory>

class LWKeyboard;

namespace keystroke {

KeyMarkerParser::KeyLookup keyLookupFor(std::shared_ptr<const LWKeyboard> keyboard);

class LayoutKeyMarkerResolver final : public KeyMarkerResolver {
public:
    KeyMarkerComponents componentsOfKeyMarker(const QString &marker) override;
};

// Makes the expansion processor resolve key markers on the current layout.
void installKeyMarkerResolver();

} // namespace keystroke
