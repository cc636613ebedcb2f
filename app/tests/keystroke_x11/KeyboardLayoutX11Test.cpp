#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "common/ConditionWait.h"
#include "keystroke/LWKeyboard.h"
#include "platform/KeyCodes.h"
#include "platform/x11/KeyboardLayoutSourceX11.h"

using namespace platform::keys;

namespace {

QByteArray testDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

// Sets the layout of the test server, never of the user's display.
bool setLayout(const QString& layout) {
    return QProcess::execute(
               QStringLiteral("setxkbmap"),
               {QStringLiteral("-display"), QString::fromLocal8Bit(testDisplay()), layout}) == 0;
}

template <typename Condition>
bool waitFor(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < app_test::kConditionWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

}  // namespace

TEST(KeyboardLayoutX11Test, LayoutChangeArrivesAsAnEventAndRebuildsTheTables) {
    ASSERT_FALSE(testDisplay().isEmpty());
    ASSERT_TRUE(setLayout(QStringLiteral("us")));
    QString error;
    auto source = platform::x11::KeyboardLayoutSourceX11::open(testDisplay(), &error);
    ASSERT_TRUE(source) << error.toStdString();
    ASSERT_TRUE(waitFor([&] { return source->currentLayout() != nullptr; }));
    EXPECT_EQ(source->currentLayout()->name(), QStringLiteral("English (US)"));

    LWKeyboard::setLayoutSource(source.get());
    EXPECT_EQ(LWKeyboard::currentKeyboard()->keySequenceForCharacter(u'\u20AC'),
              QStringLiteral("--"));

    const int before = source->changeCount();
    ASSERT_TRUE(setLayout(QStringLiteral("de")));
    ASSERT_TRUE(waitFor([&] { return source->changeCount() > before; }));
    EXPECT_EQ(source->currentLayout()->name(), QStringLiteral("German"));
    ASSERT_TRUE(waitFor(
        [] { return LWKeyboard::currentKeyboard()->layoutName() == QStringLiteral("German"); }));
    auto keyboard = LWKeyboard::currentKeyboard();
    EXPECT_EQ(keyboard->keySequenceForCharacter(u'\u20AC'), QStringLiteral("\u2325-\"E\""));
    std::uint32_t state = 0;
    EXPECT_EQ(keyboard->translateKey(kKeyGrave, 0, state), 0u);
    EXPECT_EQ(keyboard->translateKey(kKeyO, 0, state), 0xF4u);

    LWKeyboard::setLayoutSource(nullptr);
    EXPECT_TRUE(setLayout(QStringLiteral("us")));
}
