// The desktop's answers to the expansion processor: the clipboard's text.
#include <gtest/gtest.h>

#include "expansion/ExpansionDesktopHost.h"
#include "platform/sim/ClipboardSim.h"

namespace {

TEST(ExpansionDesktopHost, ClipboardText) {
    platform::sim::ClipboardSim clipboard;
    ExpansionDesktopHost host(&clipboard);
    EXPECT_FALSE(host.clipboardText());  // empty clipboard

    clipboard.copyAsOtherApplication({{"text/plain;charset=utf-8", QByteArray("gr\xC3\xBC\xC3\x9F")}},
                                     QStringLiteral("editor"));
    EXPECT_EQ(host.clipboardText(), QString::fromUtf8("grüß"));

    clipboard.copyAsOtherApplication({{"text/plain", QByteArray("bad \xFF")}}, QStringLiteral("editor"));
    EXPECT_FALSE(host.clipboardText());

    clipboard.copyAsOtherApplication({{"image/png", QByteArray("\x89PNG")}}, QStringLiteral("viewer"));
    EXPECT_FALSE(host.clipboardText());

    // An owner that does not answer in time gives no text.
    clipboard.copyAsOtherApplication({{"text/plain", QByteArray("late")}}, QStringLiteral("slow"),
                                     std::chrono::milliseconds(5000));
    EXPECT_FALSE(host.clipboardText());

    ExpansionDesktopHost without(nullptr);
    EXPECT_FALSE(without.clipboardText());
}

}  // namespace
