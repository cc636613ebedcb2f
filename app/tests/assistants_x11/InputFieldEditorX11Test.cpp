// The input field assistant in the running program, as a person uses it:
// the expansion of a rule becomes an input field with a default; a
// double-click on its brace with the pointer opens the assistant over the
// expansion editor, showing the label and the default; a new default typed
// there and Enter write the marker back; typing the rule's abbreviation in
// another window at once (the editor still open) shows the input form with
// the new default, and Return or the keypad's Enter types it there.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"
#include "common/X11Pointer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>

using app_test::ProgramUnderTest;
using app_test::ScreenRect;
using app_test::X11Pointer;
using app_test::waitUntil;

namespace {

class AssistantInEditor : public ::testing::Test, protected X11Pointer {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        attach(display);
        ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true\n}\n"));
    }
    void TearDown() override {
        program.end(ProgramUnderTest::Ending::QuitFirst);
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    // The program's viewable top-level window with that title, other than
    // `except`.
    Window programWindow(const QByteArray& title, Window except = 0) {
        return windowOf(program.process()->processId(), title, except);
    }

    // Letters, spaces and the marker characters of the us layout.
    void type(const QString& text) {
        for (const QChar c : text) {
            struct Special {
                char character;
                KeySym symbol;
            };
            static const Special specials[] = {{'{', XK_bracketleft}, {'}', XK_bracketright}, {'?', XK_slash},
                                               {'<', XK_comma},       {'>', XK_period},       {' ', XK_space}};
            bool done = false;
            for (const Special& special : specials) {
                if (c == QLatin1Char(special.character)) {
                    key(special.symbol, false, special.character != ' ');
                    done = true;
                }
            }
            if (!done) {
                const bool upper = c.isUpper();
                key(XStringToKeysym(QString(c.toLower()).toLatin1().constData()), false, upper);
            }
        }
    }

    // What the focused text field holds, through the clipboard.
    QString copiedText() {
        QGuiApplication::clipboard()->clear();
        key(XK_a, true);
        key(XK_c, true);
        QString text;
        waitUntil([&] { return !(text = QGuiApplication::clipboard()->text()).isEmpty(); }, 3000);
        return text;
    }

    // The first glyph of the text in the plain area that holds (x, y), found
    // on the screen: the area's edges are where its colour ends, the glyph
    // the first dark pixels inside them.
    std::optional<QPoint> firstGlyphOfArea(int x, int y) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return std::nullopt;
        }
        const auto pixel = [&](int px, int py) { return XGetPixel(image, px, py) & 0xFFFFFF; };
        const auto dark = [&](int px, int py) {
            const unsigned long p = pixel(px, py);
            return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 250;
        };
        const unsigned long base = pixel(x, y);
        int top = y;
        while (top > 0 && pixel(x, top - 1) == base) {
            --top;
        }
        int left = x;
        while (left > 0 && pixel(left - 1, top + 2) == base) {
            --left;
        }
        std::optional<QPoint> glyph;
        for (int px = left; px < left + 80 && !glyph; ++px) {
            int first = -1;
            int last = -1;
            for (int py = top; py < top + 30; ++py) {
                if (dark(px, py)) {
                    first = first < 0 ? py : first;
                    last = py;
                }
            }
            if (first >= 0) {
                glyph = QPoint(px + 1, (first + last) / 2);
            }
        }
        XDestroyImage(image);
        return glyph;
    }

    ProgramUnderTest program;
    Display* display = nullptr;
};

}  // namespace

TEST_F(AssistantInEditor, DoubleClickedBraceOpensTheAssistantAndItsResultExpands) {
    ASSERT_NO_FATAL_FAILURE(program.start());
    Window window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = programWindow("Quillmate")) != 0; }));
    const ScreenRect frame = screenRect(window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    QTest::qWait(300);

    // The demo rule "smile" gets an input field with a default.
    click(frame.x + frame.width * 3 / 4, frame.y + frame.height / 4);
    type("smile");
    QTest::qWait(300);
    const QPoint inEditor(frame.x + frame.width / 2, frame.y + frame.height - 90);
    click(inEditor.x(), inEditor.y());
    key(XK_a, true);
    type("{{?Name<John>}}");
    QTest::qWait(300);
    click(inEditor.x(), inEditor.y());  // the caret leaves the marker: no highlight
    QTest::qWait(300);

    // 1. A double-click on the first brace opens the assistant over the
    // expansion editor, with the label and the default of the marker.
    const std::optional<QPoint> brace = firstGlyphOfArea(inEditor.x(), inEditor.y());
    ASSERT_TRUE(brace);
    doubleClick(brace->x(), brace->y());
    Window sheet = 0;
    ASSERT_TRUE(waitUntil([&] { return (sheet = programWindow("Input Field")) != 0; }, 5000));
    const ScreenRect sheetRect = screenRect(sheet);
    EXPECT_LT(sheetRect.y, brace->y()) << "the sheet starts above the expansion editor's text";
    EXPECT_GT(sheetRect.y, brace->y() - 80) << "just above it";
    QTest::qWait(300);
    EXPECT_EQ(copiedText(), "Name") << "the keyboard starts in the label";
    key(XK_Tab);
    key(XK_Tab);
    EXPECT_EQ(copiedText(), "John");

    // 2. A new default and Enter write the marker back.
    type("Jane");
    key(XK_KP_Enter);
    ASSERT_TRUE(waitUntil([&] { return programWindow("Input Field") == 0; }, 5000));
    click(inEditor.x(), inEditor.y());
    EXPECT_EQ(copiedText(), "{{?Name<Jane>}}");

    // 3. At once, with the editor still open and nothing saved yet, the
    // running expander knows the changed rule: its abbreviation typed in
    // another window shows the input form with the new default, and Return
    // confirms it into that window.
    QPlainTextEdit receiver;
    receiver.resize(600, 200);
    receiver.move(1200, 700);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    const auto focusReceiver = [&] {
        XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }));
        QTest::qWait(500);
    };
    const auto showForm = [&] {
        focusReceiver();
        type("smile ");
        Window form = 0;
        EXPECT_TRUE(waitUntil([&] { return (form = programWindow("Quillmate", window)) != 0; }, 20000))
            << "the input form; the other window holds: " << receiver.toPlainText().toStdString();
        QTest::qWait(300);
        return form;
    };
    ASSERT_NE(showForm(), 0UL);
    EXPECT_EQ(copiedText(), "Jane") << "the form's field holds the new default";
    key(XK_Return);
    EXPECT_TRUE(waitUntil([&] { return programWindow("Quillmate", window) == 0; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return receiver.toPlainText() == "Jane "; }, 10000))
        << receiver.toPlainText().toStdString();

    // 4. The keypad's Enter confirms it as well.
    ASSERT_NE(showForm(), 0UL);
    key(XK_KP_Enter);
    EXPECT_TRUE(waitUntil([&] { return programWindow("Quillmate", window) == 0; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return receiver.toPlainText() == "Jane Jane "; }, 10000))
        << receiver.toPlainText().toStdString();

    // 5. Escape closes the form and types nothing: what the user typed stays.
    ASSERT_NE(showForm(), 0UL);
    key(XK_Escape);
    EXPECT_TRUE(waitUntil([&] { return programWindow("Quillmate", window) == 0; }, 5000));
    QTest::qWait(1000);
    EXPECT_EQ(receiver.toPlainText(), "Jane Jane smile ");
}
