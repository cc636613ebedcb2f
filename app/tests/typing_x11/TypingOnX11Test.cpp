// A person types on while the running program expands: the keys come from a
// second master keyboard of the test X server (as a physical keyboard's do),
// and again from the server's one keyboard (where the person's Shift is the
// one the program types with), into an editor of this test, fast and
// overlapping, right after typed, pasted and nested expansions and chains of
// them, after abbreviations whose last key takes Shift, in us, de and fr and
// with and without Caps Lock. Every run ends with the editor's text exact and
// no key left down on the server.
//
// The table here is a representative one; for a long soak run
//   QM_TYPING_RUNS=200 ctest -R app.typing_x11
// and with QM_TYPING_PAUSE_MS=20 for runs that follow each other closely.
#include "typing_x11/TypingOn.h"

using typing_on::TypingOnX11;

TEST_F(TypingOnX11, KeysTypedOnDuringExpansionsLandInOrderAndNoneStaysDown) {
    const int runs = qEnvironmentVariableIntValue("QM_TYPING_RUNS");
    typeOnFor(runs > 0 ? runs : 24);
}

TEST_F(TypingOnX11, OnTheOneKeyboardKeysLandInOrderAndNoneStaysDown) {
    onOneKeyboard = true;
    const int runs = qEnvironmentVariableIntValue("QM_TYPING_RUNS");
    typeOnFor(runs > 0 ? runs : 20);
}
