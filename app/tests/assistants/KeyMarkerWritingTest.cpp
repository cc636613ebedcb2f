// The key assistant's reading of key markers into its fields and its
// writing of the shortest marker for a recorded key.
#include <gtest/gtest.h>

#include "assistants/KeyMarkerWriting.h"

namespace key_marker_writing_test {

// Stands in for the layout's parser: every descriptive marker reads as the
// s key with Command, three times, except "{key:bad}", which fails.
KeyMarkerWriting::MarkerKey fakeDescriptive(const QString& marker) {
    if (marker == "{key:bad}") {
        return KeyMarkerWriting::MarkerKey{-1, 0, 4, QStringLiteral("(cannot find key name)")};
    }
    return KeyMarkerWriting::MarkerKey{1, KeyMarkerWriting::commandFlag, 3, std::nullopt};
}

TEST(KeyMarkerWritingTest, EveryFormOfKeyMarkerOpensWithItsKey) {
    struct Case {
        QString marker;
        KeyMarkerWriting::MarkerKey key;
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
        {"{key#3*36SC}", {36, KeyMarkerWriting::shiftFlag | KeyMarkerWriting::commandFlag, 3, {}}},
        {"{key#36}", {36, 0, 1, {}}},
        {"{key#12a^s}", {12, KeyMarkerWriting::optionFlag | KeyMarkerWriting::controlFlag | KeyMarkerWriting::shiftFlag, 1, {}}},
        {"{key#5000*1}", {1, 0, 1000, {}}},
        {"{key#0*36}", {36, 0, 1, {}}},
        {"{key#x*36}", {36, 0, 1, {}}},
        {"{key#}", {0, 0, 1, {}}},
        {"{key:⌘s}", {1, KeyMarkerWriting::commandFlag, 3, {}}},
        {"{key:bad}", {-1, 0, 4, QStringLiteral("(cannot find key name)")}},
        {"{key}", {KeyMarkerWriting::seedKeyCode, 0, 1, {}}},
        {"{Return}", {KeyMarkerWriting::seedKeyCode, 0, 1, {}}},
        {"", {KeyMarkerWriting::seedKeyCode, 0, 1, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyMarkerWriting::keyOfMarker(c.marker, fakeDescriptive), c.key) << c.marker.toStdString();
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
        {36, KeyMarkerWriting::shiftFlag, 1, shift, "↩", "{key:⇧↩}"},
        {36, 0, 2, "", "↩", "{key:2*↩}"},
        {12, KeyMarkerWriting::controlFlag, 1, ctrl, "q", "{key:⌃q}"},
        {12, KeyMarkerWriting::controlFlag, 1, ctrl, "Q", "{key:⌃q}"},  // a key cap's upper-case letter
        {0, KeyMarkerWriting::optionFlag, 1, QStringLiteral(u"\u2325"), QStringLiteral(u"\u00C4"), QStringLiteral(u"{key:\u2325\u00E4}")},
        {18, 0, 1, "", "1", "{key:1}"},
        {49, KeyMarkerWriting::controlFlag | KeyMarkerWriting::commandFlag, 3, ctrl + cmd, QStringLiteral(u"\u02FD"), "{key:3*⌃⌘space}"},
        {47, 0, 1, "", ".", "{key:\".\"}"},
        {47, KeyMarkerWriting::commandFlag, 1, cmd, ".", "{key:⌘\".\"}"},
        // Flags beyond the four modifiers (Caps Lock, keypad) do not count.
        {36, 0x10000 | 0x200000, 1, "", "↩", "{return}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyMarkerWriting::keyMarker(c.keyCode, c.modifiers, c.repeat, c.symbols, c.label), c.marker)
            << c.marker.toStdString();
    }
}

}  // namespace key_marker_writing_test
