#pragma once
// What a window was given while an expansion's output played, in the order
// the server gave it: the output's own keys, and the keys the person typed
// meanwhile where no hold keeps them (on the very keyboard the output types
// on, as a remote desktop or an on-screen keyboard types). Such a key lands
// among the output's keys, before the removal is over or in the middle of
// the text, and a key the person still holds when the output presses it
// too is a repeat of theirs that types nothing. Once every key of the
// output has come back, the tape tells what the window reads and what it
// should read (the expansion, then the person's keys in the order typed),
// and the mend between them: backspaces to the first difference, and the
// rest typed again.
//
// Only a text typed key by key is followed; each key comes with what its
// typist meant and what the window made of it (the other's Shift held on
// the same keyboard). A key whose effect on the text is not known (a cursor
// or function key, a shortcut, a paste, a click, a modifier whose press went
// unseen) makes the tape unsure, and nothing is mended.
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace keystroke {

class OutputTape {
  public:
    // `removed`: the characters in the window that the output removes (the
    // abbreviation and what was typed after it before the keys were held).
    explicit OutputTape(int removed);

    // The output's own keys, as they came back.
    void ownBackspace();
    // Shift+Left: the selection at the text's end takes one more character
    // (a removal by selection); typing or a backspace replaces it.
    void ownSelectLeft();
    // `typed`: false when the window had the key down already (the person
    // held it on the same keyboard): the press typed nothing. `shownAs`:
    // what the window made of it when a modifier the person holds on the
    // same keyboard changed it (0: the character itself).
    void ownCharacter(char16_t character, bool typed, char16_t shownAs = 0);
    // A key of the person's that reached the window. `takenAlong`: the
    // output removes it and types it again after the expansion itself.
    // `typed`: false when the output had the key down already on the same
    // keyboard: the server took the press for a repeat of the output's and
    // the window got nothing from it, yet the person typed it. `shownAs`:
    // what the window made of it when a modifier the output held (its
    // Shift for a capital) changed it (0: the character itself).
    void personCharacter(char16_t character, bool takenAlong, bool typed = true,
                         char16_t shownAs = 0);
    // A key whose effect on the text is not known.
    void unsure() { sure_ = false; }
    bool sure() const { return sure_; }

    // The output's program is over (every key of it came back): what the
    // window should read is fixed from here on, but for the person's keys
    // still to come. What follows from the output is a mend.
    void programOver() { programOver_ = true; }
    bool isProgramOver() const { return programOver_; }

    struct Mend {
        int backspaces = 0;
        QString text;
        bool operator==(const Mend&) const = default;
    };
    // The mend that makes the window read what it should; nothing when it
    // does already, or when the tape cannot tell (unsure, or more was
    // removed than the output knows of).
    std::optional<Mend> mend() const;
    // Whether the window reads what it should.
    bool exact() const;
    // The person's keys that the output did not take along: they belong in
    // the typing buffer after the expansion.
    const QString& personTyped() const { return untaken_; }
    int mendsPosted() const { return mends_; }
    void mendPosted() { ++mends_; }

  private:
    // A window's text at its end: the characters before the removed ones
    // are numbered below zero (never typed again), characters as they are.
    using Tokens = std::vector<std::int32_t>;
    std::optional<Tokens> desired() const;

    // Typing or a backspace replaces the selection first.
    void replaceSelection();
    // The program's own selection goes with the next key that reaches the
    // window (one of the person's replaces it as the program's would).
    void programSelectionReplaced();

    Tokens actual_;     // what the window reads
    int selected_ = 0;  // the characters at its end selected
    // What the window read before the output. What it should read after:
    // that without what the program removed (an abbreviation's first
    // characters that its expansion begins with stay), the characters of
    // the program, then the person's keys it did not take along.
    Tokens before_;
    int programRemoved_ = 0;   // backspaces, and characters selected and replaced
    int programSelected_ = 0;  // selected by the program, not replaced yet
    int takenAlong_ = 0;       // each with a backspace of its own
    QString programTyped_;
    QString untaken_;
    // Whether the window got something the program did not type: a key of
    // the person's among its keys, or a key of its that typed nothing. Only
    // then is the window mended (a program removing more than it was told,
    // as a script may ask, is left as it is).
    bool disturbed_ = false;
    bool sure_ = true;
    bool overrun_ = false;
    bool programOver_ = false;
    int mends_ = 0;
};

}  // namespace keystroke
