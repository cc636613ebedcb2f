#include "foundation/GlyphixInterface.h"

#include <mutex>

#include "foundation/Logger.h"

GlyphixInterface& GlyphixInterface::interface() {
    static GlyphixInterface shared;
    return shared;
}

bool GlyphixInterface::glyphixIsRunning() {
    static std::once_flag once;
    std::call_once(once, [] {
        Logger::logWithLevel(Logger::Trace,
                             "Glyphix not running: no character palette runs on this system");
    });
    return false;
}

QString GlyphixInterface::glyphixVersion() {
    glyphixIsRunning();
    return QString("");
}

QString GlyphixInterface::glyphixCharacterList(const QString&) {
    glyphixIsRunning();
    return QString("");
}

QString GlyphixInterface::glyphixMatchingCharactersWithCJK(const QString&, bool) {
    glyphixIsRunning();
    return QString("");
}

void GlyphixInterface::glyphixPostString(const QString&) {
    glyphixIsRunning();
}

void GlyphixInterface::glyphixAddRecent(std::uint32_t) {
    glyphixIsRunning();
}
