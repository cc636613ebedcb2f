// The tape of what a window was given while an expansion's output played,
// with keys typed on the output's own keyboard landing among its keys: the
// mend it asks for, taken from orders of keys seen on the real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keystroke/OutputTape.h"

namespace {

using keystroke::OutputTape;

// One step of a tape: 'B' an own backspace, 'S' an own Shift+Left, 'o' an
// own character, 'O' one the window got in capitals (the person held Shift
// on the same keyboard), 'l' an
// own character that typed nothing (the person held its key), 'p' a key of
// the person's, 'P' one the window got in capitals (the output held Shift
// on the same keyboard), 'n' one of theirs that typed nothing (the output
// held its key), 'a' one the output took along, '?' a key of unknown effect.
struct TapeStep {
    char kind;
    char16_t character = 0;
};

std::vector<TapeStep> steps(const std::string& kinds, const std::u16string& characters) {
    std::vector<TapeStep> out;
    std::size_t next = 0;
    for (const char kind : kinds) {
        TapeStep step{kind};
        if (kind != 'B' && kind != 'S' && kind != '?')
            step.character = characters.at(next++);
        out.push_back(step);
    }
    return out;
}

void play(OutputTape& tape, const std::vector<TapeStep>& tapeSteps) {
    for (const TapeStep& step : tapeSteps) {
        switch (step.kind) {
            case 'B':
                tape.ownBackspace();
                break;
            case 'S':
                tape.ownSelectLeft();
                break;
            case 'o':
                tape.ownCharacter(step.character, true);
                break;
            case 'O':
                tape.ownCharacter(step.character, true, QChar(step.character).toUpper().unicode());
                break;
            case 'l':
                tape.ownCharacter(step.character, false);
                break;
            case 'p':
                tape.personCharacter(step.character, false);
                break;
            case 'P':
                tape.personCharacter(step.character, false, true,
                                     QChar(step.character).toUpper().unicode());
                break;
            case 'a':
                tape.personCharacter(step.character, true);
                break;
            case 'n':
                tape.personCharacter(step.character, false, false);
                break;
            default:
                tape.unsure();
        }
    }
}

void playText(OutputTape& tape, const std::u16string& text) {
    for (const char16_t c : text)
        tape.ownCharacter(c, true);
}

struct TapeCase {
    const char* name;
    int removed;
    std::string kinds;
    std::u16string characters;
    bool mended;
    int backspaces;
    std::u16string text;
};

TEST(OutputTape, KeysLandingAmongTheOutputsAreMendedToTheExpansionAndThenTheKeys) {
    const TapeCase cases[] = {
        {"only the output", 3, "BBBoooo", u"be r", false, 0, u""},
        // "brb ok " removed, the next "b" of the person's after two
        // backspaces: one character before the expansion stays.
        {"a key among the backspaces", 7, "BBpBBBBBoooo", u"bbe r", true, 5, u"be rb"},
        {"a key among the text", 3, "BBBooopooo", u"be xrig", true, 4, u"rigx"},
        {"a key the output took along (its backspace came after it)", 3, "BBBaBoooo", u"xbe r",
         false, 0, u""},
        {"a key held by the person when the output pressed it", 3, "BBBoolo", u"bakk", true, 0,
         u"k"},
        {"a held key in the middle", 3, "BBBolooo", u"bbe r", true, 3, u"be r"},
        // The person's press of the key the output held down: the server
        // took it for a repeat of the output's.
        {"a key pressed while the output held it", 3, "BBBonooo", u"bbe r", true, 0, u"b"},
        {"such a key, then one that landed", 3, "BBBonopoo", u"bbex r", true, 3, u" rbx"},
        {"keys after the last of the output", 3, "BBBooopp", u"be ok", false, 0, u""},
        // "brb" to "be right back": its "b" stays, and a key among the two
        // backspaces.
        {"the abbreviation's first character kept", 3, "BpBooo", u"xe r", true, 4, u"e rx"},
        // Removed by selection (a GTK or Qt editor): the key replaces it.
        {"a key over the selection", 3, "SSSpoooo", u"obe r", true, 5, u"be ro"},
        {"a key after the selection's backspace", 3, "SSSBpoooo", u"obe r", true, 5, u"be ro"},
        {"a selection typed over", 3, "SSSoooo", u"be r", false, 0, u""},
        {"a key of unknown effect", 3, "BBpB?oo", u"xbe", false, 0, u""},
        // On the keyboard both type on, each one's Shift shifts the other's
        // keys too: the person's "k" came out "K" among the output's, or
        // after them, and the output's "e" came out "E".
        {"a key of the person's shifted by the output", 3, "BBBooPoo", u"bek r", true, 3, u" rk"},
        {"such a key after the output", 3, "BBBooooP", u"be rk", true, 1, u"k"},
        {"an output key shifted by the person", 3, "BBBoOoo", u"be r", true, 3, u"e r"},
        // More backspaces than the window had text for: the lost text
        // cannot come back.
        {"backspaces past what the tape knows", 0, std::string(300, 'B') + "po", u"xb", false, 0,
         u""},
    };
    for (const TapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        OutputTape tape(c.removed);
        play(tape, steps(c.kinds, c.characters));
        tape.programOver();
        const auto mend = tape.mend();
        ASSERT_EQ(mend.has_value(), c.mended);
        if (mend) {
            EXPECT_EQ(mend->backspaces, c.backspaces);
            EXPECT_EQ(mend->text, QString::fromStdU16String(c.text));
        }
    }
}

TEST(OutputTape, AMendsOwnKeysAndKeysTypedDuringItEndExact) {
    // The soak's case: "brb ok " removed, the person's "b" among the
    // backspaces, and "rb" typed on while the mend plays.
    OutputTape tape(7);
    play(tape, steps("BBpBBBBB", u"b"));
    playText(tape, u"be right back ok ");
    tape.programOver();
    auto mend = tape.mend();
    ASSERT_TRUE(mend);
    EXPECT_EQ(mend->backspaces, 18);
    EXPECT_EQ(mend->text, QStringLiteral("be right back ok b"));
    for (int i = 0; i < 10; ++i)
        tape.ownBackspace();
    tape.personCharacter(u'r', false);
    for (int i = 0; i < 8; ++i)
        tape.ownBackspace();
    playText(tape, mend->text.toStdU16String());
    EXPECT_EQ(tape.personTyped(), QStringLiteral("br"));
    mend = tape.mend();
    ASSERT_TRUE(mend);  // the "r" landed among the mend's backspaces
    playText(tape, std::u16string(u""));
    for (int i = 0; i < mend->backspaces; ++i)
        tape.ownBackspace();
    playText(tape, mend->text.toStdU16String());
    EXPECT_TRUE(tape.exact());
    EXPECT_FALSE(tape.mend());
}

}  // namespace
