// A person types on while the running program expands: the keys come from a
// second master keyboard of the test X server (as a physical keyboard's do),
// again from the server's one keyboard (where the person's Shift is the
// one the program types with), and from the core test keyboard the program
// types on (as a remote desktop types), into an editor of this test, fast and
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

// As a remote desktop or an on-screen keyboard types: on the core test
// keyboard the output types on, which no hold keeps, during an expansion
// of 90 characters and right after a short one. The keys land among the
// output's (the same keycodes among them, and Shift of either shifting
// the other's keys) and the window ends with the expansion, then the keys.
// Every layout, with and without Caps Lock, and capitals typed with Shift
// there; from 8 ms a key.
TEST_F(TypingOnX11, OnTheOutputsOwnKeyboardKeysTypedDuringALongExpansionFollowIt) {
    onCoreTestKeyboard = true;
    const int runs = qEnvironmentVariableIntValue("QM_TYPING_RUNS");
    typeOnFor(runs > 0 ? runs : 20,
              std::vector<typing_on::TypedScene>(std::begin(typing_on::kCoreTestScenes),
                                                 std::end(typing_on::kCoreTestScenes)),
              {}, {8, 20, 40, 60, 100});
}
