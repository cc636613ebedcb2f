// A person types on while the running program expands: the keys come from a
// second master keyboard of the test X server (as a physical keyboard's do)
// into an editor of this test, fast and overlapping, right after typed,
// pasted and nested expansions and chains of them, in us and de with and
// without Caps Lock. Every run ends with the editor's text exact and no key
// left down on the server.
//
// The table here is a representative one; for a long soak run
//   QM_TYPING_RUNS=200 ctest -R app.typing_x11
#include "typing_x11/TypingOn.h"

using typing_on::TypingOnX11;

TEST_F(TypingOnX11, KeysTypedOnDuringExpansionsLandInOrderAndNoneStaysDown) {
    const int runs = qEnvironmentVariableIntValue("QM_TYPING_RUNS");
    typeOnFor(runs > 0 ? runs : 24);
}
