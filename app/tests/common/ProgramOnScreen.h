#pragma once
// The fixture of a test that starts the program and acts on it as a person
// at the screen: a private home for the program, the test X server opened
// for the pointer and the keys, and at the end every instance ended and the
// display closed. Include it after the Qt headers (Xlib's macros).
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>

#include <cstring>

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
        if (ownTray_.state() != QProcess::NotRunning) {
            ownTray_.kill();
            ownTray_.waitForFinished(5000);
        }
    }

    QJsonObject state(const QJsonArray& locate = {}) const { return program.windowsState(locate); }
    // A rectangle as the program reports one: [x, y, width, height].
    static QRect rectFrom(const QJsonValue& value) {
        const QJsonArray r = value.toArray();
        return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
    }
    std::string shown() const { return program.windowsShown(); }

    // The whole screen as the user sees it (the root window's pixels).
    QImage wholeScreen() const {
        XImage* image =
            XGetImage(display, DefaultRootWindow(display), 0, 0,
                      unsigned(DisplayWidth(display, DefaultScreen(display))),
                      unsigned(DisplayHeight(display, DefaultScreen(display))), AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {};
        }
        QImage copy(image->width, image->height, QImage::Format_RGB32);
        for (int y = 0; y < image->height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(copy.scanLine(y));
            if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
                std::memcpy(line, image->data + qsizetype(y) * image->bytes_per_line,
                            size_t(image->width) * 4);
                continue;
            }
            for (int x = 0; x < image->width; ++x) {
                line[x] = QRgb(XGetPixel(image, x, y));
            }
        }
        XDestroyImage(image);
        return copy;
    }
    // With QM_TEST_SCREENSHOTS naming a folder, a grab is kept there as
    // NAME.png for a person to look at.
    static void keepScreen(const QImage& image, const QString& name) {
        const QString folder = qEnvironmentVariable("QM_TEST_SCREENSHOTS");
        if (!folder.isEmpty()) {
            EXPECT_TRUE(image.save(folder + "/" + name + ".png")) << name.toStdString();
        }
    }
    Window windowTitled(const QString& title) const { return Window(program.windowTitled(title)); }
    QJsonObject script(const QJsonObject& request) const { return program.script(request); }

    // A tray on the display (trayer, a panel's system tray) for a test of the
    // program's icon; under ASSERT_NO_FATAL_FAILURE. The tray is this test's
    // own: the other tests on the server see a desktop without one (the
    // program must run without a tray host) or play the tray themselves. One
    // already there is used as it is.
    void ensureTray() {
        const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
        if (XGetSelectionOwner(display, selection) != None) {
            return;
        }
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        ASSERT_FALSE(trayer.isEmpty()) << "scripts/install-deps installs trayer";
        ownTray_.setProcessEnvironment(program.environment());
        ownTray_.start(trayer, {"--edge", "bottom", "--align", "right", "--widthtype", "request",
                                "--SetPartialStrut", "false"});
        ASSERT_TRUE(ownTray_.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return XGetSelectionOwner(display, selection) != None; }, 10000));
    }

    ProgramUnderTest program;
    Display* display = nullptr;
    // How TearDown ends the instances still running.
    ProgramUnderTest::Ending ending = ProgramUnderTest::Ending::Kill;

  private:
    QByteArray displayName_;
    QProcess ownTray_;
};

}  // namespace app_test
