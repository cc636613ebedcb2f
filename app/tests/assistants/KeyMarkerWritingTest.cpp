// The key assistant's reading of key markers into its fields and its
// writing of the shortest marker for a recorded key.
#include <gtest/gtest.h>

#include "assistants/KeyMarkerWriting.h"

// A named namespace: the using-directive stays out of the other files of a batch.
namespace key_marker_writing_test {

using namespace KeyMarkerWriting;

// Stands in for the layout's parser: every descriptive marker reads as the
// s key with Command, three times, except "{key:bad}", which fails.
MarkerKey fakeDescriptive(const QString& marker) {
    if (marker == "{key:bad}") {
        return MarkerKey{-1, 0, 4, QStringLiteral("(cannot find key name)")};
    }
    return MarkerKey{1, commandFlag, 3, std::nullopt};
}

TEST(KeyMarkerWritingTest, EveryFormOfKeyMarkerOpensWithItsKey) {
    struct Case {
        QString marker;
        MarkerKey key;
    };
    const Case cases[] = {
        {"{tab}", {48, 0, 1, {}}},
        {"{return}", {36, 0, 1, {}}},
        {"{enter}", {76, 0, 1, {}}},
        {"{esc}", {53, 0, 1, {}}},
        {"{left}", {123, 0, 1, {}}},
        {"{right}", {124, 0, 1, {}}},
        {"{down}", {125, 0, 1, {}}},
        {"{up}", {126, 0, 1, {}}},
        {"{key#3*36SC}", {36, shiftFlag | commandFlag, 3, {}}},
        {"{key#36}", {36, 0, 1, {}}},
        {"{key#12a^s}", {12, optionFlag | controlFlag | shiftFlag, 1, {}}},
        {"{key#5000*1}", {1, 0, 1000, {}}},
        {"{key#0*36}", {36, 0, 1, {}}},
        {"{key#x*36}", {36, 0, 1, {}}},
        {"{key#}", {0, 0, 1, {}}},
        {"{key:⌘s}", {1, commandFlag, 3, {}}},
        {"{key:bad}", {-1, 0, 4, QStringLiteral("(cannot find key name)")}},
        {"{key}", {seedKeyCode, 0, 1, {}}},
        {"{Return}", {seedKeyCode, 0, 1, {}}},
        {"", {seedKeyCode, 0, 1, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyOfMarker(c.marker, fakeDescriptive), c.key) << c.marker.toStdString();
    }
}

TEST(KeyMarkerWritingTest, TheShortestMarkerIsWritten) {
    const QString ctrl = QStringLiteral(u"\u2303"), cmd = QStringLiteral(u"\u2318"),
                  shift = QStringLiteral(u"\u21E7");
    struct Case {
        int keyCode;
        std::uint64_t modifiers;
        int repeat;
        QString symbols;
        QString label;
        QString marker;
    };
    const Case cases[] = {
        {36, 0, 1, "", "↩", "{return}"},
        {48, 0, 1, "", "⇥", "{tab}"},
        {53, 0, 1, "", "⎋", "{esc}"},
        {76, 0, 1, "", "⌤", "{enter}"},
        {123, 0, 1, "", "←", "{left}"},
        {124, 0, 1, "", "→", "{right}"},
        {125, 0, 1, "", "↓", "{down}"},
        {126, 0, 1, "", "↑", "{up}"},
        {36, shiftFlag, 1, shift, "↩", "{key:⇧↩}"},
        {36, 0, 2, "", "↩", "{key:2*↩}"},
        {12, controlFlag, 1, ctrl, "q", "{key:⌃q}"},
        {49, controlFlag | commandFlag, 3, ctrl + cmd, QStringLiteral(u"\u02FD"), "{key:3*⌃⌘space}"},
        {47, 0, 1, "", ".", "{key:\".\"}"},
        {47, commandFlag, 1, cmd, ".", "{key:⌘\".\"}"},
        // Flags beyond the four modifiers (Caps Lock, keypad) do not count.
        {36, 0x10000 | 0x200000, 1, "", "↩", "{return}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyMarker(c.keyCode, c.modifiers, c.repeat, c.symbols, c.label), c.marker)
            << c.marker.toStdString();
    }
}

}  // namespace key_marker_writing_test
