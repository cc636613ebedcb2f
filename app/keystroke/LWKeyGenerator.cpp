#include "keystroke/LWKeyGenerator.h"

#include <algorithm>

#include <mutex>

#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMHooks.h"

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

KeyPacing keyPacingFromSettings(const LWAppSettings& application, LWDefaults& defaults) {
    KeyPacing pacing;
    pacing.moveInterDelay = application.doubleForKeyIfAbsent("moveInterDelay", pacing.moveInterDelay);
    pacing.moveBlockDelay = application.doubleForKeyIfAbsent("moveBlockDelay", pacing.moveBlockDelay);
    pacing.moveBlockSize = std::int64_t(application.unsignedIntegerForKeyIfAbsent(
        "moveBlockSize", std::uint64_t(pacing.moveBlockSize)));
    // The user's additions come on top of the application's values, which
    // their minimum keys may raise.
    const auto addition = [&defaults](const char* key) {
        return std::max(defaults.doubleForKeyDefaultValue(key, 0), 0.0);
    };
    pacing.bsPreDelay = addition("bsAddPreDelay") +
                        application.doubleForKeyMinimumKeyIfAbsent("bsPreDelay", "bsPreMinDelay",
                                                                   pacing.bsPreDelay);
    pacing.bsInterDelay = addition("bsAddInterDelay") +
                          application.doubleForKeyMinimumKeyIfAbsent(
                              "bsInterDelay", "bsInterMinDelay", pacing.bsInterDelay);
    pacing.bsPostDelay = addition("bsAddPostDelay") +
                         application.doubleForKeyMinimumKeyIfAbsent(
                             "bsPostDelay", "bsPostMinDelay", pacing.bsPostDelay);
    pacing.directStringDelay = application.doubleForKeyIfAbsent("directStringDelay", 0);
    pacing.splitDirectSpaces = application.boolForKeyIfAbsent("splitDirectSpaces", false);
    pacing.blockDelay = std::max(
        0.0, application.doubleForKeyIfAbsent("keystrokeBlockDelay", pacing.blockDelay));
    // The user's text pacing, each value replaced by the application's own
    // when it has one.
    pacing.posting = postingDelaysFromDefaults(defaults);
    const auto appValue = [&application](const char* key, double& value) {
        value = application.doubleForKeyIfAbsent(key, value);
    };
    appValue("keyStringDelay1", pacing.posting.keyStringDelay1);
    appValue("keyStringDelay2", pacing.posting.keyStringDelay2);
    appValue("keyStringDelay3", pacing.posting.keyStringDelay3);
    appValue("keyStringDelayEnd", pacing.posting.keyStringDelayEnd);
    appValue(PostingDelays::partDelayKey, pacing.posting.partDelay);
    return pacing;
}

KeyPacing keyPacingForFrontApplication() {
    const auto application = LWAppSettings::settingsForFrontApplication();
    if (!application) {
        return KeyPacing{};
    }
    return keyPacingFromSettings(*application, LWDefaults::userDefaults());
}

namespace {

struct PacingSource {
    std::mutex mutex;
    std::function<KeyPacing()> source;
};

PacingSource& pacingSource() {
    static PacingSource* const shared = new PacingSource;
    return *shared;
}

}  // namespace

void LWKeyGenerator::setPacingSource(std::function<KeyPacing()> source) {
    std::lock_guard lock(pacingSource().mutex);
    QMHooks::setInstalled(QMHooks::Hook::Pacing, bool(source));
    pacingSource().source = std::move(source);
}

KeyPacing LWKeyGenerator::currentPacing() {
    std::function<KeyPacing()> source;
    {
        std::lock_guard lock(pacingSource().mutex);
        source = pacingSource().source;
    }
    if (!source) {
        QMHooks::reportMissingUse(QMHooks::Hook::Pacing);
        return KeyPacing{};
    }
    return source();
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
    // Without a pacing source the built-in pause holds, as before the
    // setting existed; nothing is reported for it.
    std::function<KeyPacing()> source;
    {
        std::lock_guard lock(pacingSource().mutex);
        source = pacingSource().source;
    }
    const double pause = source ? source().blockDelay : blockDelay;
    while (repeat > keystrokeBlock) {
        sendSequence(keyCode, carbonModifiers, keystrokeBlock, -1);
        sendDelay(pause);
        repeat -= keystrokeBlock;
    }
    sendSequence(keyCode, carbonModifiers, repeat, -1);
    sendDelay(pause);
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
