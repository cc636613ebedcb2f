#include "keystroke/LWKeyGenerator.h"

#include <algorithm>

#include "foundation/LWDefaults.h"

namespace keystroke {

PostingDelays postingDelaysFromDefaults(LWDefaults& defaults) {
    PostingDelays delays;
    delays.keyStringDelay1 = defaults.doubleForKeyDefaultValue("keyStringDelay1", 0);
    delays.keyStringDelay2 = defaults.doubleForKeyDefaultValue("keyStringDelay2", 0);
    delays.keyStringDelay3 = defaults.doubleForKeyDefaultValue("keyStringDelay3", 0);
    delays.keyStringDelayEnd = defaults.doubleForKeyDefaultValue("keyStringDelayEnd", 0);
    delays.partDelay =
        std::max(0.0, defaults.doubleForKeyDefaultValue(PostingDelays::partDelayKey,
                                                        PostingDelays::defaultPartDelay));
    return delays;
}

void LWKeyGenerator::sendSequence(int keyCode, std::uint16_t carbonModifiers, std::int64_t count,
                                  double delay) {
    if (count <= 0)
        return;
    queue_.releaseKeyAlways(keyCode);
    for (std::int64_t i = 0; i < count; ++i) {
        queue_.postKey(keyCode, carbonModifiers);
        if (delay >= 0)
            queue_.postDelay(delay);
    }
}

void LWKeyGenerator::sendDelay(double seconds) {
    if (seconds > 0)
        queue_.postDelay(seconds);
}

void LWKeyGenerator::sendKeystroke(int keyCode, std::uint16_t carbonModifiers,
                                   std::int64_t repeat) {
    if (repeat <= 0)
        return;
    while (repeat > keystrokeBlock) {
        sendSequence(keyCode, carbonModifiers, keystrokeBlock, -1);
        sendDelay(blockDelay);
        repeat -= keystrokeBlock;
    }
    sendSequence(keyCode, carbonModifiers, repeat, -1);
    sendDelay(blockDelay);
}

void LWKeyGenerator::sendMoveKeystroke(int keyCode, std::uint16_t carbonModifiers,
                                       std::int64_t repeat, const KeyPacing& pacing) {
    // A negative count moves nowhere; a block size of 0 would never finish.
    if (repeat <= 0)
        return;
    const std::int64_t block = pacing.moveBlockSize > 0 ? pacing.moveBlockSize : 100;
    while (repeat > block) {
        sendSequence(keyCode, carbonModifiers, block, pacing.moveInterDelay);
        sendDelay(pacing.moveBlockDelay);
        repeat -= block;
    }
    sendSequence(keyCode, carbonModifiers, repeat, pacing.moveInterDelay);
    sendDelay(pacing.moveBlockDelay);
}

void LWKeyGenerator::sendBackspaces(std::int64_t count, const KeyPacing& pacing) {
    if (count <= 0)
        return;
    if (pacing.bsPreDelay >= 0)
        sendDelay(pacing.bsPreDelay);
    if (count >= 2 && pacing.bsInterDelay >= 0) {
        sendSequence(backspaceKeyCode, 0, 1, -1);
        for (std::int64_t i = 1; i < count; ++i) {
            sendDelay(pacing.bsInterDelay);
            sendSequence(backspaceKeyCode, 0, 1, -1);
        }
    } else {
        sendKeystroke(backspaceKeyCode, 0, count);
    }
    sendDelay(std::max(0.01, pacing.bsPostDelay));
}

bool LWKeyGenerator::sendString(const QString& text, const KeyPacing& pacing) {
    const double delay = pacing.directStringDelay;
    if (pacing.splitDirectSpaces && text.size() > 1 && text.size() <= 20 && text.endsWith(' ')) {
        qsizetype end = text.size();
        while (end > 0 && text[end - 1] == ' ')
            --end;
        bool ok = true;
        if (end > 0)
            ok = queue_.postKeyboardString(text.left(end), delay, pacing.posting);
        for (qsizetype i = end; i < text.size(); ++i)
            ok = queue_.postKeyboardString(QStringLiteral(" "), delay, pacing.posting) && ok;
        return ok;
    }
    return queue_.postKeyboardString(text, delay, pacing.posting);
}

}  // namespace keystroke
