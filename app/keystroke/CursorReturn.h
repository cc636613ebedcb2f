#pragma once
// Puts the cursor at the expansion's cursor mark after the text went in.
// The output knows nothing of the receiving document: it counts, in the last
// text of the expansion, how far the mark lies from the end, and goes back
// with as few keys as the application allows: line jumps, word jumps, single
// characters. Where the application's word jumps follow the toolkit's own
// word boundaries (`cocoaText`), the jumps are simulated on a text document
// of the same text, so the count lands where the application's jumps land.
//
// The keys are those of a Linux text field: a word jump is Control-Left or
// Control-Right, the start and end of a line are Home and End, a paragraph
// up is Control-Up.
#include <QString>

#include <cstdint>

#include "expansion/ExpansionText.h"
#include "keystroke/OutputSettings.h"

namespace keystroke {

class LWKeyGenerator;

struct CursorMove {
    std::int64_t characterMoves = 0;  // from the mark to the end (of its line, after a line analysis)
    std::int64_t wordMoves = 0;
    std::int64_t lineJumps = 0;
    std::int64_t characterOffsetFromWord = 0;  // after the word jumps: right when positive
    bool jumpToWordEnd = false;
    bool operator==(const CursorMove&) const = default;
};

// The keys of the moves, as virtual key codes with Carbon-form modifiers.
namespace CursorKeys {
inline constexpr int left = 123;
inline constexpr int right = 124;
inline constexpr int down = 125;
inline constexpr int up = 126;
inline constexpr int home = 115;
inline constexpr int end = 119;
inline constexpr std::uint16_t wordModifier = 0x1000;       // Control
inline constexpr std::uint16_t paragraphModifier = 0x1000;  // Control
}  // namespace CursorKeys

// Removes every cursor mark from the text and answers the move from the end
// of the text back to the last mark (nothing to do without a mark, or with
// the mark at the very end).
CursorMove checkCursorMove(ExpansionText& text, const OutputSettings& settings);

// The word jumps of a text document over "x x" followed by the text (the
// three characters give the first jump a word to stop at), from the end back
// to n characters before it.
struct SimulatedJumps {
    std::int64_t lineJumps = 0;
    std::int64_t characterMovesAfterLineJump = 0;
    std::int64_t wordMoves = 0;
    std::int64_t charMoves = 0;
};
SimulatedJumps simulateJumpBack(const QString& text, std::int64_t n, bool lineJumps,
                                const QString& noStop);

// Queues the keys of the move. `lastResult` is the expansion's processed
// text (its trailing line breaks matter for paragraph jumps).
void generateCursorMove(const CursorMove& move, const OutputSettings& settings,
                        const QString& lastResult, double moveDelayOption, LWKeyGenerator& keys);

}  // namespace keystroke
