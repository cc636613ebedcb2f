#include <gtest/gtest.h>

#include "keystroke/KeyStrings.h"
#include "keystroke/LWKeyboard.h"
#include "platform/sim/KeyboardLayoutSourceSim.h"

// Key codes as the application keeps them inside (the classic key numbers).
TEST(KeyStrings, WhatAKeyShowsInTheCurrentLayout) {
    LWKeyboard::setLayoutSource(nullptr);
    platform::sim::KeyboardLayoutSourceSim german(QStringLiteral("de"));
    LWKeyboard::setLayoutSource(&german);
    constexpr int keyY = 16;  // the key that types "z" on a German keyboard
    constexpr int keyA = 0;
    EXPECT_EQ(StringExtensions::stringWithVirtualKeyCodeModifiers(keyY, 0), QStringLiteral("z"));
    EXPECT_EQ(StringExtensions::stringWithVirtualKeyCodeModifiers(keyA, 0), QStringLiteral("a"));
    LWKeyboard::setLayoutSource(nullptr);
}
