// Against the desktop's accessibility service: runs only where a session
// provides one and QM_TEST_ATSPI_APP names a program that shows a window with
// the menus File (Save As…, Export ▸ PDF) and Edit (Copy), prints "saved" and
// quits when Save As… is chosen. A Qt program with such a menu bar, run with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on a display with the accessibility bus
// launched, serves.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include "foundation/accessibility/AXObject.h"

namespace {

TEST(AXDesktop, ChoosesAMenuCommandOfAnotherApplication) {
    const QString program = qEnvironmentVariable("QM_TEST_ATSPI_APP");
    if (program.isEmpty()) {
        GTEST_SKIP() << "QM_TEST_ATSPI_APP is not set";
    }
    const auto backend = AXObject::desktopBackend();
    if (!backend) {
        GTEST_SKIP() << "no accessibility service in this session";
    }
    AXObject::setBackend(backend);
    QProcess target;
    target.start(program, {});
    ASSERT_TRUE(target.waitForStarted());
    AXObject::Pointer application;
    QElapsedTimer timer;
    timer.start();
    while (!application && timer.elapsed() < 10000) {
        QThread::msleep(100);
        application = AXObject::applicationObjectForPID(static_cast<pid_t>(target.processId()));
    }
    ASSERT_TRUE(application) << "the program did not appear on the accessibility bus";
    AXObject::Pointer item;
    while (!item && timer.elapsed() < 10000) {
        item = application->menuItemAtPath("File::Save As...");
        if (!item) {
            QThread::msleep(100);
        }
    }
    ASSERT_TRUE(item);
    EXPECT_EQ(item->menuPath().value_or(""), QString::fromUtf8("File::Save As\u2026"));
    const auto pdf = application->menuItemAtPath("File::Export::PDF");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->menuPath().value_or(""), "File::Export::PDF");
    EXPECT_FALSE(application->menuItemAtPath("Edit::Cut"));
    EXPECT_TRUE(item->performAction("AXPress"));
    ASSERT_TRUE(target.waitForFinished(10000));
    EXPECT_TRUE(target.readAllStandardOutput().contains("saved"));
    AXObject::setBackend(nullptr);
}

}  // namespace
