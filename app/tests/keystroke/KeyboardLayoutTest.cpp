#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <set>

#include "foundation/LWAppSettings.h"
#include "foundation/QMHooks.h"
#include "foundation/QMUtilities.h"
#include "keystroke/LWKeyboard.h"
#include "platform/KeyCodes.h"
#include "platform/KeyboardLayoutXkb.h"
#include "platform/sim/KeyboardLayoutSourceSim.h"

using namespace platform::keys;

namespace {

std::shared_ptr<LWKeyboard> keyboardFor(const char* layout) {
    QString error;
    auto xkb = platform::XkbKeyboardLayout::fromNames(QString::fromLatin1(layout), {}, &error);
    EXPECT_TRUE(xkb) << error.toStdString();
    return std::make_shared<LWKeyboard>(xkb);
}

QString packedText(std::uint32_t result) {
    QString text;
    if (result & 0xFFFF)
        text += QChar(char16_t(result & 0xFFFF));
    if (result >> 16)
        text += QChar(char16_t(result >> 16));
    return text;
}

}  // namespace

TEST(KeyCodesTest, NativeTableIsOneToOneAndKnowsTheLetterKeys) {
    std::set<std::uint32_t> natives;
    for (int key = 0; key < 128; ++key) {
        const auto native = nativeForKeyCode(key);
        if (!native)
            continue;
        EXPECT_TRUE(natives.insert(*native).second) << "native keycode used twice: " << *native;
        EXPECT_EQ(keyCodeForNative(*native), key);
    }
    EXPECT_EQ(nativeForKeyCode(kKeyA), 38u);
    EXPECT_EQ(nativeForKeyCode(kKeySpace), 65u);
    EXPECT_EQ(keyCodeForNative(22), int(kKeyDelete));
    EXPECT_FALSE(nativeForKeyCode(52));
    EXPECT_FALSE(keyCodeForNative(255));
    EXPECT_EQ(carbonFromEventFlags(kEventShift | kEventOption), kCarbonShift | kCarbonOption);
    EXPECT_EQ(eventFlagsFromCarbon(kCarbonCommand | kCarbonControl), kEventCommand | kEventControl);
}

TEST(KeyboardModelTest, LayoutIndependentFacts) {
    EXPECT_EQ(LWKeyboard::knownKeyboardType(59), 44);
    EXPECT_EQ(LWKeyboard::knownKeyboardType(62), 47);
    EXPECT_EQ(LWKeyboard::knownKeyboardType(40), 40);
    EXPECT_EQ(LWKeyboard::knownKeyboardType(49), 0);
    EXPECT_EQ(LWKeyboard::knownKeyboardType(1207), 1207);

    auto keys = LWKeyboard::physicalKeysFromSections(QStringLiteral("50-200"));
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(keys[k], k >= 50) << k;
    keys = LWKeyboard::physicalKeysFromSections(QStringLiteral("-5"));
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(keys[k], k <= 5) << k;
    keys = LWKeyboard::physicalKeysFromSections(QStringLiteral("130"));
    for (int k = 0; k < 128; ++k)
        EXPECT_FALSE(keys[k]) << k;

    EXPECT_EQ(LWKeyboard::prefixForModifiers(0xA00), QStringLiteral("\u2325\u21E7-"));
    EXPECT_EQ(LWKeyboard::prefixForModifiers(0x100), QString());
    EXPECT_EQ(LWKeyboard::modifierStringForModifierMask(0x1E0000),
              QStringLiteral("\u2303\u2325\u21E7\u2318"));
    EXPECT_EQ(LWKeyboard::modifierStringForModifierMask(0), QString());

    const struct {
        int key;
        int zone;
    } zones[] = {{0, 1},   {36, 2},  {49, 1},  {52, 128},  {65, 8},   {87, 8},
                 {96, 16}, {115, 4}, {123, 4}, {127, 128}, {130, 128}};
    for (const auto& c : zones)
        EXPECT_EQ(LWKeyboard::keyboardZoneForKey(c.key), c.zone) << c.key;
}

TEST(KeyboardModelTest, LabelsAndLookups) {
    auto us = keyboardFor("us");
    EXPECT_EQ(us->keyCodeForKeyLabeled(QStringLiteral("v")), int(kKeyV));
    EXPECT_EQ(us->keyCodeForKeyLabeled(QStringLiteral("V")), int(kKeyV));
    EXPECT_EQ(us->keyCodeForUnicodeCharacter(u'v'), int(kKeyV));
    EXPECT_EQ(us->keyCodeForUnicodeCharacter(u'V'), -1);
    EXPECT_EQ(us->keyCodeForCommandKeyLabeled(QStringLiteral("v")), int(kKeyV));
    EXPECT_EQ(us->labelForKey(kKeyKeypadDecimal), QStringLiteral("[ . ]"));
    EXPECT_EQ(us->labelForKey(kKeyKeypad5), QStringLiteral("[5]"));
    EXPECT_EQ(us->labelForKey(kKeyA), QStringLiteral("A"));
    EXPECT_EQ(us->labelForKey(kKeyReturn), QStringLiteral("\u21A9"));
    EXPECT_EQ(us->labelForKey(122), QStringLiteral("F1"));
    EXPECT_EQ(us->labelForKey(145), QStringLiteral("F1"));
    EXPECT_EQ(us->labelForKey(200), QString());
    EXPECT_EQ(us->labelForKey(52), QString());
    EXPECT_TRUE(us->hasKey(kKeyA));
    EXPECT_FALSE(us->hasKey(kKeyReturn));
    EXPECT_FALSE(us->hasKey(200));
    EXPECT_FALSE(us->hasPhysicalKey(200));

    auto de = keyboardFor("de");
    EXPECT_EQ(de->labelForKey(27), QStringLiteral("\u00DF"));  // upper case has two characters
    EXPECT_EQ(de->keyCodeForUnicodeCharacter(u'z'), int(kKeyY));
    EXPECT_EQ(de->layoutName(), QStringLiteral("German"));
    EXPECT_TRUE(de->keyAssignmentString().contains(QStringLiteral(": \"Z\"")));

    // Without a layout nothing translates and nothing is found.
    LWKeyboard none(nullptr);
    std::uint32_t state = 0;
    EXPECT_EQ(none.translateKey(kKeyA, 0, state), 0u);
    EXPECT_EQ(none.keyCodeForKeyLabeled(QStringLiteral("a")), -1);
    EXPECT_EQ(none.keySequenceForCharacter(u'a'), QStringLiteral("--"));
    EXPECT_TRUE(none.hasPhysicalKey(kKeyA));
}

TEST(KeyboardModelTest, TranslationsAndDeadKeys) {
    const struct {
        const char* layout;
        int key;
        std::uint32_t modifiers;
        const char16_t* expected;
    } cases[] = {
        {"us", kKeyA, 0, u"a"},
        {"us", kKeyA, kCarbonShift, u"A"},
        {"us", kKeyA, kCarbonCapsLock, u"A"},
        {"us", 18, kCarbonShift, u"!"},
        {"de", kKeyY, 0, u"z"},
        {"de", kKeyE, kCarbonOption, u"\u20AC"},
        {"de", 27, 0, u"\u00DF"},
        {"fr", kKeyQ, 0, u"a"},
        {"fr", 19, 0, u"\u00E9"},
        {"fr", kKeyE, kCarbonOption, u"\u20AC"},
        {"us", kKeyReturn, 0, u"\r"},
        {"us", kKeyKeypadEnter, 0, u"\x03"},
        {"us", kKeyLeftArrow, 0, u"\x1C"},
        {"us", kKeyDelete, 0, u"\b"},
    };
    for (const auto& c : cases) {
        auto keyboard = keyboardFor(c.layout);
        std::uint32_t state = 0;
        EXPECT_EQ(packedText(keyboard->translateKey(c.key, c.modifiers, state)),
                  QString::fromUtf16(c.expected))
            << c.layout << " key " << c.key;
        EXPECT_EQ(state, 0u);
    }

    // A dead key gives nothing and a state; the base key then gives the
    // composed character and ends the state.
    const struct {
        const char* layout;
        int deadKey;
        std::uint32_t deadModifiers;
    } circumflex[] = {{"de", kKeyGrave, 0}, {"fr", kKeyLeftBracket, 0}};
    for (const auto& c : circumflex) {
        auto keyboard = keyboardFor(c.layout);
        std::uint32_t state = 0;
        EXPECT_EQ(keyboard->translateKey(c.deadKey, c.deadModifiers, state), 0u) << c.layout;
        EXPECT_NE(state, 0u) << c.layout;
        EXPECT_EQ(packedText(keyboard->translateKey(kKeyO, 0, state)), QStringLiteral("\u00F4"))
            << c.layout;
        EXPECT_EQ(state, 0u);
        // A modifier key between the two leaves the dead key pending.
        keyboard->translateKey(c.deadKey, c.deadModifiers, state);
        EXPECT_EQ(keyboard->translateKey(kKeyShift, kCarbonShift, state), 0u);
        EXPECT_EQ(packedText(keyboard->translateKey(kKeyO, kCarbonShift, state)),
                  QStringLiteral("\u00D4"));
        // A key that does not combine types itself and ends the state.
        keyboard->translateKey(c.deadKey, c.deadModifiers, state);
        EXPECT_EQ(packedText(keyboard->translateKey(kKeyK, 0, state)), QStringLiteral("k"));
        EXPECT_EQ(state, 0u);
    }
}

TEST(KeyboardModelTest, WaysToTypeCharacters) {
    const QString none = QStringLiteral("--");
    const struct {
        const char* layout;
        char16_t character;
        const char16_t* sequence;
    } cases[] = {
        {"us", u'a', u"\"A\""},
        {"us", u'A', u"\u21E7-\"A\""},
        {"us", u'\u20AC', u"--"},
        {"us", u'\u00DF', u"--"},
        {"us", u'\u00E9', u"--"},
        {"us", u'\u03BB', u"--"},
        {"us", u'\u00F4', u"--"},
        {"de", u'\u20AC', u"\u2325-\"E\""},
        {"de", u'\u00DF', u"\"\u00DF\""},
        {"de", u'\u00E9', u"\"\u00B4E\""},
        {"de", u'\u03BB', u"--"},
        {"de", u'\u00F4', u"\"^O\""},
        {"fr", u'\u20AC', u"\u2325-\"E\""},
        {"fr", u'\u00DF', u"\u2325-\"S\""},
        {"fr", u'\u00E9', u"\"\u00C9\""},
        {"fr", u'\u03BB', u"--"},
        {"fr", u'\u00F4', u"\"^O\""},
    };
    for (const auto& c : cases) {
        auto keyboard = keyboardFor(c.layout);
        EXPECT_EQ(keyboard->keySequenceForCharacter(c.character), QString::fromUtf16(c.sequence))
            << c.layout << " U+" << std::hex << int(c.character);
        EXPECT_EQ(keyboard->keyStrokesForCharacter(c.character).empty(),
                  QString::fromUtf16(c.sequence) == none);
    }
    auto de = keyboardFor("de");
    const std::vector<LWKeyboard::KeyStroke> circumflexO{{kKeyGrave, 0}, {kKeyO, 0}};
    EXPECT_EQ(de->keyStrokesForCharacter(u'\u00F4'), circumflexO);
    const std::vector<LWKeyboard::KeyStroke> euro{{kKeyE, kCarbonOption}};
    EXPECT_EQ(de->keyStrokesForCharacter(u'\u20AC'), euro);
    EXPECT_EQ(de->virtualKeyToGenerateChar(u'\u20AC', kCarbonOption), int(kKeyE));
    EXPECT_EQ(de->virtualKeyToGenerateChar(u'\u20AC', 0), -1);

    // The table lists each character once, headers start the dead-key
    // sections, and its text form says so.
    std::set<std::uint32_t> characters;
    bool sawHeader = false;
    for (const auto& entry : de->keyEffects()) {
        if (entry.modifiers == 255) {
            sawHeader = true;
        } else if (!(entry.key & 0x80)) {
            EXPECT_TRUE(characters.insert(entry.value).second) << entry.value;
        }
    }
    EXPECT_TRUE(sawHeader);
    const QString listing = de->keyEffectTableUpTo(5);
    EXPECT_TRUE(
        listing.startsWith(QStringLiteral("5 key effects of %1\n").arg(de->keyEffects().size())));
}

namespace {

class CountingWatcher : public LWKeyboardWatcher {
  public:
    void keyboardChanged() override {
        ++changes;
        names.push_back(LWKeyboard::currentKeyboard()->layoutName());
    }
    int changes = 0;
    QStringList names;
};

}  // namespace

TEST(KeyboardModelTest, LayoutChangeReachesTheWatchersAsAnEvent) {
    platform::sim::KeyboardLayoutSourceSim source(QStringLiteral("us"));
    LWKeyboard::setLayoutSource(&source);
    CountingWatcher watcher;
    LWKeyboard::addKeyboardWatcher(&watcher);
    EXPECT_EQ(LWKeyboard::currentKeyboard()->layoutName(), QStringLiteral("English (US)"));
    const int before = watcher.changes;

    ASSERT_TRUE(source.selectLayout(QStringLiteral("de")));
    // The watchers hear of it after a short delay that gathers a burst of
    // events; a key read within that delay already meets the new layout.
    EXPECT_EQ(LWKeyboard::currentKeyboard()->layoutName(), QStringLiteral("German"));
    EXPECT_EQ(watcher.changes, before + 1);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 100) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The delayed update finds nothing left to do: the watchers heard once.
    EXPECT_EQ(watcher.changes, before + 1);
    EXPECT_EQ(watcher.names.back(), QStringLiteral("German"));
    EXPECT_EQ(LWKeyboard::currentKeyboard()->keySequenceForCharacter(u'\u20AC'),
              QStringLiteral("\u2325-\"E\""));

    QString error;
    EXPECT_FALSE(source.selectLayout(QStringLiteral("no-such-layout"), {}, &error));
    EXPECT_FALSE(error.isEmpty());

    LWKeyboard::removeKeyboardWatcher(&watcher);
    LWKeyboard::setLayoutSource(nullptr);
}

TEST(KeyboardModelTest, TheLayoutModelIsTheKeyboardSourceOfTheInputSourceLists) {
    QTemporaryDir dir;
    const QString resource = dir.filePath("AppSettings.plist");
    {
        QFile file(resource);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ default = {}; unsafeInputSources = (\"German*\"); }");
    }
    LWAppSettings::Environment environment;
    environment.resourcePath = resource;
    environment.folder = dir.filePath("Application Settings");
    environment.userDefault = [](const QString&) -> std::optional<QVariant> { return {}; };
    LWAppSettings::setEnvironment(environment);

    QMUtilities::setKeyboardSourceHook(nullptr);
    EXPECT_FALSE(QMHooks::isInstalled(QMHooks::Hook::KeyboardSource));
    platform::sim::KeyboardLayoutSourceSim source(QStringLiteral("de"));
    LWKeyboard::setLayoutSource(&source);
    EXPECT_TRUE(QMHooks::isInstalled(QMHooks::Hook::KeyboardSource));
    // A layout on the unsafe list holds expansion back; another does not.
    EXPECT_TRUE(QMUtilities::keyboardIsInList(QStringLiteral("unsafeInputSources")));
    EXPECT_EQ(QMUtilities::keyboardInputMode(), 2);
    ASSERT_TRUE(source.selectLayout(QStringLiteral("us")));
    QElapsedTimer timer;
    timer.start();
    while (LWKeyboard::currentKeyboard()->layoutName() != QStringLiteral("English (US)") &&
           timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(QMUtilities::keyboardInputMode(), 0);

    LWKeyboard::setLayoutSource(nullptr);
    LWAppSettings::setEnvironment({});
}
