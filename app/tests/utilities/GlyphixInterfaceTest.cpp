#include <gtest/gtest.h>

#include "foundation/GlyphixInterface.h"

namespace {

TEST(GlyphixInterface, NoPaletteRunsSoEveryAnswerIsEmpty) {
    GlyphixInterface& palette = GlyphixInterface::interface();
    EXPECT_EQ(&palette, &GlyphixInterface::interface());
    EXPECT_FALSE(palette.glyphixIsRunning());
    EXPECT_EQ(palette.glyphixVersion(), "");
    EXPECT_FALSE(palette.glyphixVersion().isNull());
    EXPECT_EQ(palette.glyphixCharacterList("GX_Arrows"), "");
    EXPECT_EQ(palette.glyphixMatchingCharactersWithCJK("arrow", true), "");
    palette.glyphixPostString("x");
    palette.glyphixAddRecent(0x2192);
}

}  // namespace
