// Global hot keys over the simulated service: the serialized form, slots,
// clashes the user is told about, and firing.
#include <gtest/gtest.h>

#include <QStringList>

#include "keystroke/LWHotKey.h"
#include "platform/KeyCodes.h"
#include "platform/sim/HotKeyServiceSim.h"

namespace {

constexpr std::uint64_t kCommandShift = 0x120000;
constexpr int kSpace = 49;

class HotKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LWHotKey::setService(&service);
        LWHotKey::setErrorReporter(
            [this](const LWHotKey&, const QString& message) { reported << message; });
    }
    void TearDown() override {
        LWHotKey::setService(nullptr);
        LWHotKey::setErrorReporter({});
    }
    LWHotKey::Action counting() {
        return [this](LWHotKey&) { ++fired; };
    }

    platform::sim::HotKeyServiceSim service;
    QStringList reported;
    int fired = 0;
};

}  // namespace

TEST_F(HotKeyTest, SerializedFormRoundTripsAndRegisters) {
    LWHotKey empty;
    EXPECT_EQ(empty.serializedDescription(), "");

    LWHotKey hotKey;
    hotKey.setAction(counting());
    hotKey.setSerializedDescription("1179648,49");
    EXPECT_EQ(hotKey.keyCode(), kSpace);
    EXPECT_EQ(hotKey.modifiers(), kCommandShift);
    EXPECT_TRUE(hotKey.isEnabled());
    EXPECT_EQ(hotKey.serializedDescription(), "1179648,49");

    for (const char* malformed : {"", "1,2,3", "abc"}) {
        SCOPED_TRACE(malformed);
        hotKey.setSerializedDescription(QString::fromLatin1(malformed));
        EXPECT_EQ(hotKey.keyCode(), -1);
        EXPECT_FALSE(hotKey.isEnabled());
    }
    EXPECT_EQ(service.registrationCount(), 0u);
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(HotKeyTest, FreedSlotIsReusedFirst) {
    LWHotKey a(kSpace, 0x20000, counting());
    LWHotKey b(kSpace, 0x40000, counting());
    LWHotKey c(kSpace, 0x80000, counting());
    ASSERT_TRUE(a.registerHotKey());
    ASSERT_TRUE(b.registerHotKey());
    EXPECT_EQ(a.registeredID(), 1u);
    EXPECT_EQ(b.registeredID(), 2u);
    a.unregisterHotKey();
    ASSERT_TRUE(c.registerHotKey());
    EXPECT_EQ(c.registeredID(), 1u);
}

TEST_F(HotKeyTest, ClashesAreRefusedAndReported) {
    LWHotKey first(kSpace, kCommandShift, counting());
    LWHotKey second(kSpace, kCommandShift, counting());
    ASSERT_TRUE(first.registerHotKey());
    EXPECT_FALSE(second.registerHotKey());
    EXPECT_FALSE(second.isEnabled());
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.first().contains("already used by another Quillmate shortcut"))
        << reported.first().toStdString();

    service.takeByOtherApplication(platform::keys::kKeyP, 0x60000);
    LWHotKey taken(platform::keys::kKeyP, 0x60000, counting());
    EXPECT_FALSE(taken.registerHotKey());
    EXPECT_TRUE(taken.lastError().contains("Ctrl+Shift+P"));
    EXPECT_TRUE(taken.lastError().contains("another application already uses"));
    EXPECT_EQ(reported.size(), 2);
    // The refused hot key holds no slot.
    LWHotKey next(kSpace, 0x20000, counting());
    ASSERT_TRUE(next.registerHotKey());
    EXPECT_EQ(next.registeredID(), 2u);
}

TEST_F(HotKeyTest, PressInvokesOnceAndReleaseDoesNothing) {
    LWHotKey hotKey(kSpace, kCommandShift, counting());
    ASSERT_TRUE(hotKey.registerHotKey());
    EXPECT_TRUE(service.release(kSpace, kCommandShift));
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(service.press(kSpace, kCommandShift));
    EXPECT_EQ(fired, 1);
    // Identifiers the table does not know are ignored.
    LWHotKey::handleServiceEvent(0, true);
    LWHotKey::handleServiceEvent(99, true);
    EXPECT_EQ(fired, 1);
    // Changing the combination re-registers it.
    hotKey.setModifiers(0x20000);
    EXPECT_FALSE(service.press(kSpace, kCommandShift));
    EXPECT_TRUE(service.press(kSpace, 0x20000));
    EXPECT_EQ(fired, 2);
}

TEST_F(HotKeyTest, ModifierFormsAndMatching) {
    LWHotKey hotKey(kSpace, 0x1E0000, counting());
    EXPECT_EQ(hotKey.carbonModifiers(), 0x1B00u);
    LWHotKey commandShift(kSpace, kCommandShift, counting());
    // Caps Lock (0x10000) and other bits in the event are ignored.
    EXPECT_TRUE(commandShift.matchesEvent(kSpace, kCommandShift | 0x10000 | 0x800000));
    EXPECT_FALSE(commandShift.matchesEvent(kSpace, 0x100000));
    LWHotKey odd(kSpace, kCommandShift | 0x1, counting());
    EXPECT_FALSE(odd.matchesEvent(kSpace, kCommandShift | 0x1));
    ASSERT_TRUE(commandShift.registerHotKey());
    EXPECT_EQ(LWHotKey::activeHotKeyWithKeyCodeCarbonModifiers(kSpace, 0x300), &commandShift);
    EXPECT_EQ(LWHotKey::activeHotKeyWithKeyCodeCarbonModifiers(kSpace, 0x100), nullptr);
}

TEST_F(HotKeyTest, InvalidHotKeysNeitherRegisterNorFire) {
    LWHotKey noAction(kSpace, kCommandShift, {});
    EXPECT_FALSE(noAction.registerHotKey());
    LWHotKey noModifiers(kSpace, LWHotKey::kNoModifiers, counting());
    EXPECT_FALSE(noModifiers.registerHotKey());
    noModifiers.invoke();
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(reported.isEmpty());
}
