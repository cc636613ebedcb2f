// A ready-made set of the catalogue, as a new user takes it: the Extensions
// sheet opened from the set editor's toolbar, the first set (the English
// typing slips) ticked and added with the pointer and the keyboard, and one
// of its corrections typed by a person at a second keyboard into another
// window, where it is corrected.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRect>
#include <QtTest/QTest>

#include "common/ProgramOnScreen.h"
#include "common/TypingReceiver.h"
#include "output_x11/Typist.h"

using app_test::waitUntil;

namespace {

class CatalogueSet : public app_test::ProgramOnScreen {
  protected:
    QJsonObject window(const QString& title) const {
        for (const QJsonValue& each : state().value("windows").toArray()) {
            if (each.toObject().value("title").toString() == title) {
                return each.toObject();
            }
        }
        return {};
    }
    void clickCentre(const QRect& rect) const { click(rect.center().x(), rect.center().y()); }
};

TEST_F(CatalogueSet, ASetAddedFromTheExtensionsSheetCorrectsWhatIsTyped) {
    Typist typist(qgetenv("DISPLAY"));
    ASSERT_TRUE(typist.ready());
    typist.useLayout("us", 0, false);
    ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true\n}\n"));
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return state().value("toolbar").toObject().contains("Predefined");
    })) << shown();
    EXPECT_FALSE(state().value("setCounts").toObject().contains("English Typos")) << shown();

    clickCentre(rectFrom(state().value("toolbar").toObject().value("Predefined")));
    ASSERT_TRUE(waitUntil([&] { return !window("Extensions").isEmpty(); }, 5000)) << shown();
    QRect list;
    ASSERT_TRUE(waitUntil(
        [&] {
            list = rectFrom(
                state({"extensionsList"}).value("located").toObject().value("extensionsList"));
            return list.isValid();
        },
        5000))
        << shown();
    // The first row made current by a click on its name, and ticked with
    // the space bar.
    click(list.x() + 60, list.y() + 10);
    key(XK_space);
    const QRect add = rectFrom(window("Extensions").value("buttons").toObject().value("Add"));
    ASSERT_TRUE(add.isValid()) << shown();
    clickCentre(add);
    ASSERT_TRUE(waitUntil([&] { return window("Extensions").isEmpty(); }, 5000)) << shown();
    ASSERT_TRUE(waitUntil(
        [&] { return state().value("setCounts").toObject().contains("English Typos"); }, 10000))
        << shown();
    EXPECT_EQ(state().value("selectedSet").toString(), "English Typos") << shown();

    // A slip typed into another window, in a line of its own each second
    // until it is corrected.
    QPlainTextEdit receiver;
    ASSERT_NO_FATAL_FAILURE(
        app_test::showWithKeyboard(receiver, display, &typist, QSize(500, 160)));
    bool corrected = false;
    for (int attempt = 0; attempt < 10 && !corrected; ++attempt) {
        ASSERT_TRUE(typist.type("teh ", std::chrono::milliseconds(20)));
        corrected = waitUntil([&] { return receiver.toPlainText().endsWith("the "); }, 1500);
        if (!corrected) {
            ASSERT_TRUE(typist.type("\n"));
        }
    }
    EXPECT_TRUE(corrected) << receiver.toPlainText().replace('\n', "\\n").toStdString();
}

}  // namespace
