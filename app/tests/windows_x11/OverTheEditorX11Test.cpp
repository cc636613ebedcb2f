// The menus and dialogs that open over the set editor, as the screen shows
// them under a window manager: the Edit menu of the menu bar, the Insert
// Marker menu, the Input Field dialog and the preferences. Each is read from
// a grab of the whole screen (the root window), not of the window alone: a
// window that the X server shows black (never drawn, or drawn where the
// screen does not show it) has one flat colour there. QM_TEST_SCREENSHOTS:
// a folder that keeps the grabs.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QSet>
#include <QtTest/QTest>

#include "common/ProgramOnScreen.h"

using app_test::waitUntil;

namespace {

class OverTheEditor : public app_test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramOnScreen::SetUp());
        ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true\n}\n"));
        QProcess* instance = program.launch();
        ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return rectOf("Quillmate").isValid(); })) << shown();
        ASSERT_TRUE(waitUntil([&] { return activeTitle() == "Quillmate"; }, 10000)) << shown();
        editor = rectOf("Quillmate");
    }

    QRect rectOf(const QString& title) const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("title").toString() == title) {
                return rectFrom(window.toObject().value("rect"));
            }
        }
        return {};
    }
    QString activeTitle() const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("active").toBool()) {
                return window.toObject().value("title").toString();
            }
        }
        return {};
    }
    // The open menu's area: where its items are, together.
    QRect openMenu() const {
        QRect area;
        const QJsonObject items = state().value("popupItems").toObject();
        for (auto it = items.begin(); it != items.end(); ++it) {
            area |= rectFrom(it.value());
        }
        return area;
    }
    void clickCentre(const QRect& rect) const { click(rect.center().x(), rect.center().y()); }

    // How the screen shows `rect`: how many colours, and how many of its
    // pixels (every second one each way) are black.
    struct Look {
        int colours = 0;
        int black = 0;
        int counted = 0;
        bool drawn() const { return colours > 4 && black < counted / 4; }
    };
    Look lookAt(const QImage& part) const {
        QSet<QRgb> colours;
        Look look;
        for (int y = 0; y < part.height(); y += 2) {
            for (int x = 0; x < part.width(); x += 2) {
                const QRgb pixel = part.pixel(x, y) & 0xffffff;
                colours.insert(pixel);
                look.black += pixel == 0 ? 1 : 0;
                ++look.counted;
            }
        }
        look.colours = int(colours.size());
        return look;
    }
    // A drawn menu or dialog: mostly not black, with the few colours of its
    // background, text and frame at least. A loaded machine may take a while
    // to draw it: what stays black for seconds is what a person sees.
    void expectDrawn(const QRect& rect, const char* what) const {
        ASSERT_TRUE(rect.isValid()) << what << " " << shown();
        QImage whole;
        Look look;
        waitUntil(
            [&] {
                whole = wholeScreen();
                look = lookAt(whole.copy(rect));
                return look.drawn();
            },
            8000, 200);
        keepScreen(whole, "over-editor-" + QString::fromLatin1(what).replace(' ', '-'));
        EXPECT_GT(look.colours, 4)
            << what << " is one flat colour on the screen at " << rect.x() << "," << rect.y();
        EXPECT_LT(look.black, look.counted / 4)
            << what << ": " << look.black << " of " << look.counted << " pixels black";
    }
    // Alt with a letter, as a person opens a menu of the menu bar.
    void altKey(KeySym symbol) const {
        const unsigned alt = XKeysymToKeycode(display, XK_Alt_L);
        const unsigned code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, alt, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XTestFakeKeyEvent(display, alt, False, CurrentTime);
        XSync(display, False);
    }
    void closeMenus() const {
        for (int i = 0; i < 3 && state().contains("popup"); ++i) {
            key(XK_Escape);
            waitUntil([&] { return !state().contains("popup"); }, 2000);
        }
        EXPECT_FALSE(state().contains("popup")) << shown();
    }

    QRect editor;
};

TEST_F(OverTheEditor, MenusAndDialogsAreDrawnOnTheScreen) {
    // The menu bar's Edit menu, inside the editor.
    altKey(XK_e);
    ASSERT_TRUE(waitUntil(
        [&] { return state().value("popup").toArray().contains("New Abbreviation"); }, 5000))
        << shown();
    QTest::qWait(300);  // as long as a person takes to look
    const QRect editMenu = openMenu();
    EXPECT_TRUE(editor.contains(editMenu)) << shown();
    expectDrawn(editMenu, "Edit menu");
    closeMenus();

    // The Insert Marker menu under its button, and the Input Field dialog
    // from its Input submenu's text field.
    const QRect marker =
        rectFrom(state({"markerPopUp"}).value("located").toObject().value("markerPopUp"));
    ASSERT_TRUE(marker.isValid()) << shown();
    clickCentre(marker);
    ASSERT_TRUE(waitUntil([&] { return state().value("popup").toArray().contains("Input"); }, 5000))
        << shown();
    QTest::qWait(300);
    expectDrawn(openMenu(), "Insert Marker menu");
    clickCentre(rectFrom(state().value("popupItems").toObject().value("Input")));
    QString inputField;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& item : state().value("popup").toArray()) {
                if (item.toString().startsWith("Text Field")) {
                    inputField = item.toString();
                }
            }
            return !inputField.isEmpty();
        },
        5000))
        << shown();
    QTest::qWait(300);
    expectDrawn(openMenu(), "Input submenu");
    clickCentre(rectFrom(state().value("popupItems").toObject().value(inputField)));
    ASSERT_TRUE(waitUntil([&] { return rectOf("Input Field").isValid(); }, 5000)) << shown();
    QTest::qWait(500);
    const QRect dialog = rectOf("Input Field");
    EXPECT_TRUE(editor.contains(dialog)) << shown();
    expectDrawn(dialog, "Input Field dialog");
    key(XK_Escape);
    ASSERT_TRUE(waitUntil([&] { return !rectOf("Input Field").isValid(); }, 5000)) << shown();

    // The preferences, from the toolbar.
    clickCentre(rectFrom(state().value("toolbar").toObject().value("Preferences")));
    ASSERT_TRUE(waitUntil([&] { return rectOf("Preferences").isValid(); }, 5000)) << shown();
    QTest::qWait(500);
    const QRect preferences = rectOf("Preferences");
    EXPECT_TRUE(editor.contains(preferences)) << shown();
    expectDrawn(preferences, "Preferences");
    key(XK_Escape);
    EXPECT_TRUE(waitUntil([&] { return !rectOf("Preferences").isValid(); }, 5000)) << shown();
}

}  // namespace
