#pragma once
// The gateway to the character palette, through which quick search looks up
// characters by name or code ("gly:arrow", "gly:169"). The palette is a
// separate application of another desktop, driven through a script; no such
// palette runs on this system, so the gateway answers that none is running:
// the text operations give the empty text and the others do nothing, and
// quick search falls back to its own lookup.
#include <QString>

#include <cstdint>

class GlyphixInterface {
  public:
    static GlyphixInterface& interface();

    // Always false here: there is no palette application to find.
    bool glyphixIsRunning();

    QString glyphixVersion();
    QString glyphixCharacterList(const QString& listName);
    QString glyphixMatchingCharactersWithCJK(const QString& searchText, bool withCJK);
    void glyphixPostString(const QString& text);
    void glyphixAddRecent(std::uint32_t characterCode);

  private:
    GlyphixInterface() = default;
};
