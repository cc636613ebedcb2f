#pragma once
// The fixture of a test that starts the program and acts on it as a person
// at the screen: a private home for the program, the test X server opened
// for the pointer and the keys, and at the end every instance ended and the
// display closed. Include it after the Qt headers (Xlib's macros).
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"
#include "common/X11Pointer.h"

namespace app_test {

class ProgramOnScreen : public ::testing::Test, protected X11Pointer {
  protected:
    // The display named, or the test's own (DISPLAY).
    explicit ProgramOnScreen(QByteArray displayName = {}) : displayName_(std::move(displayName)) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        display = XOpenDisplay(displayName_.isEmpty() ? nullptr : displayName_.constData());
        ASSERT_NE(display, nullptr) << displayName_.toStdString();
        attach(display);
    }
    void TearDown() override {
        program.end(ending);
        if (display != nullptr) {
            XCloseDisplay(display);
            display = nullptr;
        }
    }

    ProgramUnderTest program;
    Display* display = nullptr;
    // How TearDown ends the instances still running.
    ProgramUnderTest::Ending ending = ProgramUnderTest::Ending::Kill;

  private:
    QByteArray displayName_;
};

}  // namespace app_test
