#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "OutputHarness.h"
#include "expansion/ExpansionMarks.h"
#include "keystroke/CursorReturn.h"
#include "keystroke/LWKeyGenerator.h"

using namespace keystroke;
using namespace output_test;

namespace {

struct Recording : PostingSink {
    std::vector<PostedKey> keys;
    bool canPost() const override { return true; }
    void postKey(const PostedKey& key) override {
        if (key.down)
            keys.push_back(key);
    }
    void replayUserEvent(const PostedKey&) override {}
};

constexpr std::uint64_t kControlFlag = 0x40000;

// The key presses a cursor move queues.
std::vector<PostedKey> movesFor(const QString& expansion, const OutputSettings& settings,
                                CursorMove* moveOut = nullptr) {
    ExpansionText text(expansion);
    const CursorMove move = checkCursorMove(text, settings);
    if (moveOut)
        *moveOut = move;
    platform::sim::FakeClock clock;
    Timeline timeline(clock);
    TimelineScheduler scheduler(timeline);
    Recording sink;
    LWPostingQueue queue(clock, sink, scheduler);
    LWKeyGenerator keys(queue);
    LWKeyGenerator::setPacingSource([] { return KeyPacing{}; });
    queue.pauseEvents();
    generateCursorMove(move, settings, text.string(), -1, keys);
    queue.resumeEvents();
    timeline.run();
    LWKeyGenerator::setPacingSource({});
    return sink.keys;
}

// Plays the keys on a text document as a Linux text editor does, from the
// end of the text; answers where the caret ends.
int caretAfter(const QString& text, const std::vector<PostedKey>& keys) {
    QTextDocument document;
    document.setPlainText(text);
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    for (const PostedKey& key : keys) {
        const bool control = key.eventFlags & kControlFlag;
        switch (key.keyCode) {
            case CursorKeys::left:
                cursor.movePosition(control ? QTextCursor::WordLeft : QTextCursor::Left);
                break;
            case CursorKeys::right:
                cursor.movePosition(control ? QTextCursor::WordRight : QTextCursor::Right);
                break;
            case CursorKeys::home:
                cursor.movePosition(QTextCursor::StartOfBlock);
                break;
            case CursorKeys::end:
                cursor.movePosition(QTextCursor::EndOfBlock);
                break;
            case CursorKeys::up: {
                if (control) {
                    cursor.movePosition(cursor.atBlockStart() ? QTextCursor::PreviousBlock
                                                              : QTextCursor::StartOfBlock);
                    break;
                }
                const int column = cursor.positionInBlock();
                if (cursor.movePosition(QTextCursor::PreviousBlock)) {
                    const int length = cursor.block().length() - 1;
                    cursor.setPosition(cursor.block().position() + std::min(column, length));
                }
                break;
            }
            default:
                ADD_FAILURE() << "unexpected key " << key.keyCode;
        }
    }
    return cursor.position();
}

QString markAt(QString text, qsizetype at) {
    return text.insert(at, ExpansionMarks::cursorMoveUnicodeMark());
}

}  // namespace

TEST(CursorReturn, CharactersLinesAndParagraphs) {
    OutputSettings plain;
    auto keys = movesFor(markAt(QStringLiteral("abcdef"), 3), plain);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_TRUE(std::ranges::all_of(keys, [](const auto& k) { return k.keyCode == CursorKeys::left; }));

    OutputSettings lines;
    lines.lineJump = true;
    const QString three = QStringLiteral("abcd\nline two\nthree");
    CursorMove move;
    keys = movesFor(markAt(three, 2), lines, &move);
    EXPECT_EQ(move.lineJumps, 2);
    EXPECT_EQ(move.characterMoves, 2);
    std::vector<int> codes;
    for (const auto& k : keys)
        codes.push_back(k.keyCode);
    EXPECT_EQ(codes, (std::vector<int>{CursorKeys::up, CursorKeys::home, CursorKeys::left,
                                       CursorKeys::left, CursorKeys::left}));
    EXPECT_EQ(caretAfter(three, keys), 2);

    lines.upRightAcrossLineBreak = true;
    keys = movesFor(markAt(three, 2), lines);
    EXPECT_EQ(caretAfter(three, keys), 2);

    OutputSettings paragraphs;
    paragraphs.paraJump = true;
    const QString trailing = QStringLiteral("text\n\n");
    keys = movesFor(markAt(trailing, 4), paragraphs);
    codes.clear();
    for (const auto& k : keys)
        codes.push_back(k.keyCode);
    EXPECT_EQ(codes, (std::vector<int>{CursorKeys::up, CursorKeys::left}));

    // Several marks: the last decides; a mark at the end moves nothing.
    EXPECT_EQ(movesFor(markAt(markAt(QStringLiteral("abcdef"), 5), 1), plain).size(), 1u);
    EXPECT_TRUE(movesFor(markAt(QStringLiteral("abc"), 3), plain).empty());
}

TEST(CursorReturn, WordJumpsLandOnTheMark) {
    struct Case {
        QString text;
        qsizetype mark;
    } cases[] = {{QStringLiteral("Hello world, how are you"), 6},
                 {QStringLiteral("Hello world, how are you"), 13},
                 {QStringLiteral("one two three four five six"), 8},
                 {QStringLiteral("one two three four five six"), 10},
                 {QStringLiteral("Dear Sir,\nthanks for the note.\nRegards"), 10},
                 {QStringLiteral("a-b c.d e"), 2}};
    for (const bool simulated : {false, true}) {
        for (const Case& c : cases) {
            // Without the simulation the jumps are counted as a word jump
            // that passes over punctuation and line breaks does; a Qt text
            // field stops there, which is what the simulation is for.
            if (!simulated && (c.text.contains(u',') || c.text.contains(u'\n') ||
                               c.text.contains(u'-')))
                continue;
            SCOPED_TRACE(c.text.toStdString() + " @" + std::to_string(c.mark) +
                         (simulated ? " simulated" : ""));
            OutputSettings settings;
            settings.wordJump = true;
            settings.cocoaText = simulated;
            const auto keys = movesFor(markAt(c.text, c.mark), settings);
            EXPECT_EQ(caretAfter(c.text, keys), c.mark);
            // Word jumps make a long way short.
            EXPECT_LT(keys.size(), std::size_t(c.text.size() - c.mark + 1));
        }
    }
}

TEST(CursorReturn, NumbersAndContractionsStayOneWord) {
    OutputSettings settings;
    settings.wordJump = true;
    CursorMove split;
    movesFor(markAt(QStringLiteral("pi is 3.14 exactly"), 6), settings, &split);
    settings.specialNumParts = true;
    CursorMove joined;
    movesFor(markAt(QStringLiteral("pi is 3.14 exactly"), 6), settings, &joined);
    EXPECT_EQ(split.wordMoves, joined.wordMoves + 1);

    settings.quoteInWord = false;
    CursorMove quoteSplit;
    movesFor(markAt(QStringLiteral("we don't know"), 3), settings, &quoteSplit);
    settings.quoteInWord = true;
    CursorMove quoteJoined;
    movesFor(markAt(QStringLiteral("we don't know"), 3), settings, &quoteJoined);
    EXPECT_EQ(quoteSplit.wordMoves, quoteJoined.wordMoves + 1);
}
