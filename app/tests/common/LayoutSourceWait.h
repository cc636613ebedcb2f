#pragma once
// Waiting until a keyboard layout source has taken in a layout or group the
// test set on the X server. The source learns of it through events on a
// connection of its own, which the server does not order with the keys that
// the capture reads on another: keys typed before the source read the
// change are taken in the old layout. On a busy machine that takes seconds.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

#include "common/ConditionWait.h"
#include "platform/KeyboardLayoutXkb.h"
#include "platform/x11/KeyboardLayoutSourceX11.h"

namespace app_test {

namespace internal {

inline std::string describeLayout(const std::shared_ptr<const platform::KeyboardLayout>& layout) {
    if (!layout) {
        return "no layout";
    }
    const auto* xkb = dynamic_cast<const platform::XkbKeyboardLayout*>(layout.get());
    return "\"" + layout->name().toStdString() + "\" group " +
           (xkb ? std::to_string(xkb->group()) : std::string("?"));
}

}  // namespace internal

// Call once the changes reached the server (after XSync or setxkbmap's end):
// a source opened now reads the server's layout and group as they are, and
// the test's source must come to the same.
inline ::testing::AssertionResult layoutSourceCaughtUp(
    const platform::x11::KeyboardLayoutSourceX11& source, const QByteArray& display) {
    QString error;
    const auto server = platform::x11::KeyboardLayoutSourceX11::open(display, &error);
    if (!server || !server->currentLayout()) {
        return ::testing::AssertionFailure() << "the server's layout cannot be read: "
                                             << error.toStdString();
    }
    const std::string wanted = internal::describeLayout(server->currentLayout());
    const bool caughtUp =
        waitFor([&] { return internal::describeLayout(source.currentLayout()) == wanted; });
    if (caughtUp) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the source has " << internal::describeLayout(source.currentLayout())
           << ", the server " << wanted << " (after " << source.changeCount() << " changes)";
}

}  // namespace app_test
