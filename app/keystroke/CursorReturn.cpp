#include "keystroke/CursorReturn.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>
#include <vector>

#include "expansion/ExpansionMarks.h"
#include "foundation/Logger.h"
#include "keystroke/LWKeyGenerator.h"

namespace keystroke {

namespace {

bool isLineBreak(QChar ch) {
    return ch == u'\r' || ch == u'\n';
}
bool isDigit09(QChar ch) {
    return ch >= u'0' && ch <= u'9';
}

// Word characters and jump stops of the application.
class WordRules {
  public:
    explicit WordRules(const OutputSettings& settings)
        : wordPart_(settings.wordPart), jumpStop_(settings.jumpStop) {
        const QVariantList& ranges = settings.jumpStopRanges;
        for (qsizetype i = 0; i + 1 < ranges.size(); i += 2) {
            bool firstOk = false;
            bool lastOk = false;
            const qulonglong first = ranges[i].toULongLong(&firstOk);
            const qulonglong last = ranges[i + 1].toULongLong(&lastOk);
            if (firstOk && lastOk && last >= first)
                ranges_.emplace_back(first, last);
        }
    }
    bool isWordCharacter(QChar ch) const {
        return ch.isLetterOrNumber() || (!wordPart_.isEmpty() && wordPart_.contains(ch));
    }
    bool isJumpStop(QChar ch) const {
        if (!jumpStop_.isEmpty() && jumpStop_.contains(ch))
            return true;
        return std::ranges::any_of(ranges_, [ch](const auto& range) {
            return ch.unicode() >= range.first && ch.unicode() <= range.second;
        });
    }

  private:
    QString wordPart_;
    QString jumpStop_;
    std::vector<std::pair<qulonglong, qulonglong>> ranges_;
};

void analyseWords(const QString& t, std::int64_t target, const OutputSettings& settings,
                  CursorMove& move) {
    const WordRules rules(settings);
    const std::int64_t len = t.size();
    bool inWord = false;
    bool lineBreakBefore = false;
    bool lineBreakAfter = false;
    std::int64_t startAfter = -1;
    std::int64_t endBefore = -1;
    for (std::int64_t i = len;; --i) {
        QChar ch = i > 0 ? t[i - 1] : QChar(u' ');
        if (settings.specialNumParts && (ch == u',' || ch == u'.') && i >= 2 && i < len &&
            t[i].unicode() > 0x20) {
            if (isDigit09(t[i - 2]) && isDigit09(t[i]))
                ch = u'0';
            else if (t[i - 2].isLetter() && t[i].isLetter())
                ch = u'a';
        } else if (settings.quoteInWord && ch == u'\'' && i >= 2 && i < len &&
                   t[i - 2].isLetter() && t[i].isLetter()) {
            ch = u'a';
        }
        if (rules.isJumpStop(ch)) {
            if (inWord)
                ++move.wordMoves;
            ++move.wordMoves;
            if (i > target) {
                startAfter = i - 1;
                lineBreakAfter = false;
            } else {
                endBefore = i;
            }
            inWord = false;
        } else if (rules.isWordCharacter(ch) || !inWord) {
            inWord = rules.isWordCharacter(ch);
        } else {
            if (i >= target) {
                lineBreakAfter = false;
                ++move.wordMoves;
                startAfter = i;
            }
            inWord = false;
        }
        if (isLineBreak(ch)) {
            if (i <= target)
                lineBreakBefore = true;
            else
                lineBreakAfter = true;
        }
        if (endBefore >= 0 || i == 0)
            break;
    }
    Logger::logWithLevel(Logger::Trace,
                         "(MOVE) result: wordMoves=%lld, wordEndBefore=%lld, wordStartAfter=%lld",
                         static_cast<long long>(move.wordMoves), static_cast<long long>(endBefore),
                         static_cast<long long>(startAfter));
    if (endBefore == target) {
        move.jumpToWordEnd = true;
    } else if (endBefore < 0 && startAfter < 0) {
        // nothing more
    } else if (endBefore < 0) {
        move.characterOffsetFromWord = target - startAfter;
    } else if (startAfter < 0) {
        move.jumpToWordEnd = true;
        move.characterOffsetFromWord = target - endBefore;
    } else if (lineBreakBefore != lineBreakAfter) {
        if (!lineBreakBefore) {
            move.jumpToWordEnd = true;
            move.characterOffsetFromWord = target - endBefore;
        } else {
            move.characterOffsetFromWord = target - startAfter;
            --move.wordMoves;
        }
    } else if (startAfter - target <= target - endBefore) {
        move.characterOffsetFromWord = target - startAfter;
        --move.wordMoves;
    } else {
        move.jumpToWordEnd = true;
        move.characterOffsetFromWord = target - endBefore;
    }
}

}  // namespace

SimulatedJumps simulateJumpBack(const QString& text, std::int64_t n, bool lineJumps,
                                const QString& noStop) {
    SimulatedJumps jumps;
    QTextDocument document;
    document.setPlainText(QStringLiteral("x x") + text);
    // The document's own characters: paragraphs are separated by U+2029.
    const QString units = QStringLiteral("x x") + text;
    const std::int64_t c = units.size();
    const std::int64_t target = c - n;
    QTextCursor cursor(&document);
    cursor.setPosition(int(c));
    jumps.characterMovesAfterLineJump = n;
    std::int64_t last = c;
    std::int64_t previous = c;
    if (lineJumps && n >= 1) {
        for (std::int64_t i = c - 1; i >= target; --i) {
            if (isLineBreak(units[i])) {
                ++jumps.lineJumps;
                last = previous = i;
            }
        }
        jumps.characterMovesAfterLineJump = last - target;
        cursor.setPosition(int(last));
    }
    while (cursor.position() > target) {
        const int before = cursor.position();
        cursor.movePosition(QTextCursor::WordLeft);
        if (cursor.position() >= before)
            break;  // no further word to the left
        const std::int64_t f = cursor.position();
        const bool atEnd = f >= c;
        if (noStop.isEmpty() || atEnd || !noStop.contains(units[f])) {
            ++jumps.wordMoves;
            previous = last;
            last = f;
        }
    }
    Logger::logWithLevel(Logger::Trace, "positions after %lld jumps: %lld/%lld",
                         static_cast<long long>(jumps.wordMoves), static_cast<long long>(last - 3),
                         static_cast<long long>(previous - 3));
    if (last < 4 || target - last > previous - target) {
        --jumps.wordMoves;
        std::int64_t position = previous;
        while (position > target) {
            --position;
            --jumps.charMoves;
        }
    } else {
        std::int64_t position = last;
        while (position < target) {
            ++position;
            ++jumps.charMoves;
        }
    }
    return jumps;
}

CursorMove checkCursorMove(ExpansionText& text, const OutputSettings& settings) {
    CursorMove move;
    const QString& mark = ExpansionMarks::cursorMoveUnicodeMark();
    for (qsizetype at = text.string().indexOf(mark); at >= 0; at = text.string().indexOf(mark)) {
        Logger::logWithLevel(Logger::Trace, "cursor at %lld (%lld)", static_cast<long long>(at),
                             static_cast<long long>(text.length()));
        text.remove(at, mark.size());
        move.characterMoves = text.length() - at;
    }
    if (move.characterMoves <= 0)
        return move;
    const QString& t = text.string();
    const std::int64_t len = t.size();
    const std::int64_t target = len - move.characterMoves;
    const bool lines = settings.lineJump || settings.paraJump;
    if (settings.wordJump && settings.cocoaText) {
        const SimulatedJumps jumps =
            simulateJumpBack(t, move.characterMoves, lines, settings.cocoaTextNoStop);
        move.lineJumps = jumps.lineJumps;
        move.characterMoves = jumps.characterMovesAfterLineJump;
        move.wordMoves = jumps.wordMoves;
        move.characterOffsetFromWord = jumps.charMoves;
        return move;
    }
    Logger::logWithLevel(Logger::Trace, "(MOVE) go back by %lld characters to %lld (len=%lld)",
                         static_cast<long long>(move.characterMoves),
                         static_cast<long long>(target), static_cast<long long>(len));
    if (settings.wordJump) {
        analyseWords(t, target, settings, move);
        return move;
    }
    if (!lines)
        return move;
    std::int64_t first = -1;
    for (std::int64_t i = target; i < len; ++i) {
        if (isLineBreak(t[i])) {
            ++move.lineJumps;
            if (first < 0)
                first = i;
        }
    }
    if (first >= 0)
        move.characterMoves = first - target;
    return move;
}

void generateCursorMove(const CursorMove& move, const OutputSettings& settings,
                        const QString& lastResult, double moveDelayOption, LWKeyGenerator& keys) {
    using namespace CursorKeys;
    if (move.characterMoves <= 0 && move.lineJumps <= 0)
        return;
    const double delay = std::max(0.01, moveDelayOption >= 0 ? moveDelayOption : settings.moveDelay);
    Logger::logWithLevel(Logger::Trace, "cursorMove: char=%lld, word=%lld, line=%lld",
                         static_cast<long long>(move.characterMoves),
                         static_cast<long long>(move.wordMoves),
                         static_cast<long long>(move.lineJumps));
    keys.sendDelay(delay);
    if (move.lineJumps > 0 && (settings.lineJump || settings.paraJump)) {
        if (settings.paraJump) {
            const std::int64_t n = move.lineJumps;
            std::int64_t t = 0;
            for (qsizetype i = lastResult.size() - 1; i >= 0 && isLineBreak(lastResult[i]); --i)
                ++t;
            if (t == 0) {
                keys.sendMoveKeystroke(up, paragraphModifier, n);
            } else {
                if (t > 1)
                    keys.sendMoveKeystroke(up, 0, t - 1);
                if (n - t > 0) {
                    keys.sendMoveKeystroke(left, 0, 1);
                    // More trailing breaks than lines after the mark: no
                    // paragraph jump is sent then.
                    keys.sendMoveKeystroke(up, paragraphModifier, n - t);
                }
            }
        } else {
            keys.sendMoveKeystroke(up, 0, move.lineJumps - 1);
            keys.sendMoveKeystroke(home, 0, 1);
        }
        if (settings.upRightAcrossLineBreak) {
            keys.sendMoveKeystroke(up, 0, 1);
            keys.sendMoveKeystroke(end, 0, 1);
        } else {
            keys.sendMoveKeystroke(left, 0, 1);
        }
    }
    if (move.wordMoves > 0 && settings.wordJump) {
        keys.sendMoveKeystroke(left, wordModifier, move.wordMoves);
        if (move.jumpToWordEnd)
            keys.sendMoveKeystroke(right, wordModifier, 1);
        if (move.characterOffsetFromWord > 0)
            keys.sendMoveKeystroke(right, 0, move.characterOffsetFromWord);
        else
            keys.sendMoveKeystroke(left, 0, -move.characterOffsetFromWord);
    } else {
        keys.sendMoveKeystroke(left, 0, move.characterMoves);
    }
}

}  // namespace keystroke
