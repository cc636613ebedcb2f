// Our clipboard's answer to another program's request counts as on its way
// until that reader deleted the property it was written to: the reader here
// is plain Xlib on a connection of its own, as another program's would be.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include <functional>

#include "platform/x11/ClipboardX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class SelectionReader {
  public:
    SelectionReader() {
        display_ = XOpenDisplay(qgetenv("QM_TEST_DISPLAY").constData());
        if (!display_)
            return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        property_ = XInternAtom(display_, "QUILLMATE_TEST_PASTE", False);
        XSync(display_, False);
    }
    ~SelectionReader() {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ready() const { return display_ != nullptr; }

    // Asks for the clipboard as UTF-8 text and turns the application's
    // event loop (which answers) until the answer is announced.
    bool ask() {
        XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                          XInternAtom(display_, "UTF8_STRING", False), property_, window_,
                          CurrentTime);
        XFlush(display_);
        return turnUntil([&] {
            XEvent event;
            return XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event) &&
                   event.xselection.property == property_;
        });
    }
    QByteArray read() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window_, property_, 0, 1 << 20, False, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(count));
        if (data)
            XFree(data);
        return text;
    }
    void take() {
        XDeleteProperty(display_, window_, property_);
        XFlush(display_);
    }

    static bool turnUntil(const std::function<bool()>& condition, int milliseconds = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > milliseconds)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

  private:
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom property_ = None;
};

}  // namespace

TEST(SelectionAnswerWatch, AnAnswerIsOnItsWayUntilItsReaderDeletesTheProperty) {
    platform::x11::ClipboardX11 clipboard;
    int asked = 0;
    clipboard.publish({}, {QStringLiteral("text/plain")}, [&](const QString&) {
        ++asked;
        return QByteArray("pasted text");
    });
    SelectionReader reader;
    ASSERT_TRUE(reader.ready());
    EXPECT_FALSE(clipboard.answersInFlight());

    ASSERT_TRUE(reader.ask());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(clipboard.answersInFlight());
    EXPECT_EQ(reader.read(), QByteArray("pasted text"));
    QTest::qWait(100);
    EXPECT_TRUE(clipboard.answersInFlight()) << "read, but not yet taken";
    reader.take();
    EXPECT_TRUE(SelectionReader::turnUntil([&] { return !clipboard.answersInFlight(); }));

    // Data this program reads itself takes no way through the server.
    const QMimeData* own = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->data(QStringLiteral("text/plain")), QByteArray("pasted text"));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(clipboard.answersInFlight());
}
