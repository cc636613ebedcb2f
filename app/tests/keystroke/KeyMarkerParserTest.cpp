// The descriptive key marker read on real layouts (xkbcommon keymaps made
// from layout names): modifiers, repeat counts, key codes, function and
// keypad keys, names, symbols and quoted characters, and every error text.
#include <gtest/gtest.h>

#include "expansion/KeyMarkerParser.h"
#include "keystroke/KeyMarkerLayout.h"
#include "keystroke/LWKeyboard.h"
#include "platform/KeyboardLayoutXkb.h"

namespace {

using namespace KeyMarkerParser;

KeyLookup lookupFor(const char *layout) {
    QString error;
    auto xkb = platform::XkbKeyboardLayout::fromNames(QString::fromLatin1(layout), {}, &error);
    EXPECT_TRUE(xkb) << error.toStdString();
    return keystroke::keyLookupFor(std::make_shared<LWKeyboard>(xkb));
}

constexpr std::uint32_t S = shiftFlag, C = commandFlag, A = optionFlag, K = controlFlag;

TEST(KeyMarkerParserTest, MarkersNameKeysWithModifiersAndRepeats) {
    const KeyLookup us = lookupFor("us");
    const int sKey = us.keyLabeled("s");
    ASSERT_GE(sKey, 0);
    struct Case {
        const char *marker;
        int keyCode;
        std::uint32_t modifiers;
        const char *modifierString;
        int repeat;
    };
    const Case cases[] = {
        {"{key:⌘⇧s}", sKey, S | C, "SC", 1},
        {"{key:3*cmd-tab}", 48, C, "C", 3},
        {"{key:ctrl F5}", 96, K, "^", 1},
        {"{key:#36}", 36, 0, "", 1},
        {"{key:12}", 12, 0, "", 1},
        {"{key:opt-[5]}", 87, A, "A", 1},
        {"{key:[ + ]}", 69, 0, "", 1},
        {"{key:[+]}", 69, 0, "", 1},
        {"{key:#127}", 127, 0, "", 1},
        {"{key:pgup}", 116, 0, "", 1},
        {"{key:pgdn}", 121, 0, "", 1},
        {"{key:delfwd}", 117, 0, "", 1},
        {"{key:bs}", 51, 0, "", 1},
        {"{key:shift-ctrl-alt-cmd-a}", us.keyLabeled("a"), S | K | A | C, "SAC^", 1},
        {"{key:1000*a}", us.keyLabeled("a"), 0, "", 1000},
        {"{key:5000*a}", us.keyLabeled("a"), 0, "", 1000},
        {"{key:1*a}", us.keyLabeled("a"), 0, "", 1},
        {"{key:x*a}", us.keyLabeled("a"), 0, "", 1},
        {"{key:⇧↩}", 36, S, "S", 1},
        {"{key:F19}", 80, 0, "", 1},
        {"{key:period}", us.keyTyping(u'.'), 0, "", 1},
    };
    for (const Case &c : cases) {
        const Components parsed = componentsOfKeyMarker(QString::fromUtf8(c.marker), us);
        ASSERT_FALSE(parsed.error) << c.marker << ": " << parsed.error->toStdString();
        EXPECT_EQ(parsed.keyCode, c.keyCode) << c.marker;
        EXPECT_EQ(parsed.modifiers, c.modifiers) << c.marker;
        EXPECT_EQ(parsed.modifierString, QString::fromLatin1(c.modifierString)) << c.marker;
        EXPECT_EQ(parsed.repeat.value_or(1), c.repeat) << c.marker;
    }
}

TEST(KeyMarkerParserTest, QuotedCharactersAreFoundOnTheLayoutInUse) {
    // A straight double quote is Shift+' in us and Shift+2 in de; the
    // apostrophe is its own key in us and Shift+# in de.
    struct Case {
        const char *layout;
        int quoteKey, apostropheKey;
    };
    for (const Case &c : {Case{"us", 39, 39}, Case{"de", 19, 42}}) {
        const KeyLookup lookup = lookupFor(c.layout);
        const Components quote = componentsOfKeyMarker(QStringLiteral("{key:\"\"\"}"), lookup);
        ASSERT_FALSE(quote.error) << c.layout;
        EXPECT_EQ(quote.keyCode, c.quoteKey) << c.layout;
        const Components apostrophe = componentsOfKeyMarker(QString::fromUtf8("{key:⌘⇧'}"), lookup);
        ASSERT_FALSE(apostrophe.error) << c.layout;
        EXPECT_EQ(apostrophe.keyCode, c.apostropheKey) << c.layout;
        EXPECT_EQ(apostrophe.modifiers, S | C);
    }
    // The German layout has y and z swapped: the marker names the key labelled z.
    const KeyLookup us = lookupFor("us"), de = lookupFor("de");
    EXPECT_NE(componentsOfKeyMarker("{key:z}", us).keyCode, componentsOfKeyMarker("{key:z}", de).keyCode);
    EXPECT_EQ(componentsOfKeyMarker("{key:z}", de).keyCode, us.keyLabeled("y"));
}

TEST(KeyMarkerParserTest, EveryErrorHasItsText) {
    const KeyLookup us = lookupFor("us");
    struct Case {
        const char *marker;
        const char *error;
    };
    const Case cases[] = {
        {"{key:}", "(missing key)"},
        {"{key:!}", "(missing key)"},
        {"{key:F0}", "(invalid function key)"},
        {"{key:F20}", "(invalid function key)"},
        {"{key:#128}", "(invalid key code)"},
        {"{key:xyz}", "(cannot find key name)"},
        {"{key:€}", "(cannot find key \"€\""},
    };
    for (const Case &c : cases) {
        const Components parsed = componentsOfKeyMarker(QString::fromUtf8(c.marker), us);
        ASSERT_TRUE(parsed.error) << c.marker;
        EXPECT_TRUE(parsed.error->startsWith(QString::fromUtf8(c.error))) << c.marker << ": "
                                                                          << parsed.error->toStdString();
        EXPECT_FALSE(parsed.keyCode) << c.marker;
    }
    const Components debug = componentsOfKeyMarker("{key:!a}", us);
    ASSERT_TRUE(debug.debug);
    EXPECT_TRUE(debug.debug->startsWith("\"a\": labeled:"));
}

} // namespace
