// The input form's window offscreen: the controls of each kind of row, zoom
// and shortening, preselection, type-to-select, and Return, Enter, Escape and
// keys from before the form in a modal run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "expansion/FormRowModel.h"
#include "foundation/LWDefaults.h"
#include "platform/sim/FocusControlSim.h"
#include "windows/forms/FormController.h"
#include "windows/forms/FormControls.h"
#include "windows/forms/FormPanel.h"

namespace {

QList<FormRow> rowsOf(const QStringList& keys, const QMap<QString, QString>& presets = {}) {
    return FormRowModel::rowsForKeys(keys, presets, nullptr);
}

class FormWidgets : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        LWDefaults::Options options;
        options.directory = folder.path();
        options.bundleReader = []() -> std::optional<QVariantMap> { return QVariantMap(); };
        store = std::make_unique<LWDefaults>(options);
        store->loadInitialValues();
        focus = std::make_shared<platform::sim::FocusControlSim>();
        focus->time = 0;  // the clock of the test's key events
        controller = std::make_unique<FormController>(focus, store.get());
    }
    void TearDown() override { TabPopUpButton::setClock({}); }

    // Runs the form modally; `act` runs once it is open and ready for keys.
    InputFormResult run(const QStringList& keys, std::function<void()> act,
                        const QMap<QString, QString>& presets = {}) {
        controller->onOpened = std::move(act);
        InputFormRun formRun;
        formRun.rows = rowsOf(keys, presets);
        return controller->runForm(formRun);
    }
    QWidget* focused() { return QApplication::focusWidget(); }

    QTemporaryDir folder;
    std::unique_ptr<LWDefaults> store;
    std::shared_ptr<platform::sim::FocusControlSim> focus;
    std::unique_ptr<FormController> controller;
};

TEST_F(FormWidgets, EachKindOfRowGetsItsControlTopDown) {
    controller->setPlaceholdersToEdit(rowsOf({"?*Contact*", "?Name", "?Note//#3", "?Pick(a|b)",
                                              "?Combo(a:x|b|...)", "?Agree[yes]", "?--",
                                              "?_Some **bold** text_"}));
    const auto& controls = controller->editableFields();
    const auto& labels = controller->labelFields();
    ASSERT_EQ(controls.size(), 8);
    EXPECT_TRUE(controls[0]->isHidden());  // the heading's box
    EXPECT_TRUE(qobject_cast<QLineEdit*>(controls[1]));
    EXPECT_TRUE(qobject_cast<QPlainTextEdit*>(controls[2]));
    EXPECT_TRUE(qobject_cast<TabPopUpButton*>(controls[3]));
    EXPECT_TRUE(qobject_cast<ComboBoxWithReplacements*>(controls[4]));
    EXPECT_TRUE(qobject_cast<TabButton*>(controls[5]));
    auto* line = qobject_cast<QFrame*>(controls[6]);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->frameShape(), QFrame::HLine);
    EXPECT_TRUE(labels[6]->isHidden());
    EXPECT_EQ(qobject_cast<QLabel*>(labels[1])->text(), QStringLiteral("Name:"));
    EXPECT_TRUE(qobject_cast<QLabel*>(labels[0])->font().bold());
    EXPECT_EQ(qobject_cast<QLabel*>(labels[0])->text(), QStringLiteral("Contact"));
    // Three lines are taller than one.
    EXPECT_GT(controls[2]->height(), 2 * controls[1]->height());
    // Rows run from the top down, without overlapping, inside the form.
    for (qsizetype i = 1; i < controls.size(); ++i) {
        EXPECT_GE(controls[i]->y(), controls[i - 1]->y() + controls[i - 1]->height() - 1) << i;
    }
    EXPECT_GE(controls.first()->y(), 0);
    EXPECT_LE(controls.last()->y() + controls.last()->height(), controller->formHeight());
    // A short description takes one line at the form's width.
    EXPECT_LT(labels[7]->height(), 2 * QFontMetrics(labels[1]->font()).lineSpacing());
    EXPECT_GT(labels[7]->height(), 0);
    // Labels stand right-aligned before their controls.
    EXPECT_LE(labels[1]->x() + labels[1]->width(), controls[1]->x());
    EXPECT_EQ(labels[1]->x() + labels[1]->width(), labels[5]->x() + labels[5]->width());
}

TEST_F(FormWidgets, LongLabelsShortenAtFourHundredTimesTheZoom) {
    const QString label = QString(120, u'W');
    controller->setPlaceholdersToEdit(rowsOf({"?" + label}));
    auto* shortLabel = qobject_cast<QLabel*>(controller->labelFields()[0]);
    ASSERT_TRUE(shortLabel);
    EXPECT_TRUE(shortLabel->text().endsWith(QStringLiteral("\u2026:")));
    const int width100 = shortLabel->width();
    EXPECT_LE(width100, 400 + QFontMetrics(shortLabel->font()).horizontalAdvance(":") + 4 + 1);
    const int fontSize100 = shortLabel->font().pixelSize();

    // Twice the zoom: twice the font, and a label up to 800 wide.
    store->setIntegerForKey(200, QStringLiteral("zoomFormX"));
    const QFontMetricsF doubled([&] {
        QFont font = QApplication::font();
        font.setPixelSize(fontSize100 * 2);
        return font;
    }());
    QString fitting = QStringLiteral("W");
    while (doubled.horizontalAdvance(fitting + "W") < 790) fitting += "W";
    ASSERT_GT(doubled.horizontalAdvance(fitting), 400);
    controller->setPlaceholdersToEdit(rowsOf({"?" + fitting, "?" + label}));
    auto* zoomed = qobject_cast<QLabel*>(controller->labelFields()[0]);
    EXPECT_EQ(zoomed->font().pixelSize(), fontSize100 * 2);
    EXPECT_EQ(zoomed->text(), fitting + ":");
    EXPECT_TRUE(qobject_cast<QLabel*>(controller->labelFields()[1])->text().endsWith("\u2026:"));
    EXPECT_GT(controller->labelColumnWidth(), 2 * width100 - 20);
    EXPECT_DOUBLE_EQ(controller->zoom(), 2.0);
}

TEST_F(FormWidgets, ControlsStartWithPresetsAndPreviousValues) {
    controller->setPlaceholdersToEdit(rowsOf(
        {"?Colour(Black|Blue) <bl>", "?Other(Black|Blue)", "?Agree[yes]", "?G(Formal:Dear Sir|Hi|...)", "?Name"},
        {{"?Colour(Black|Blue) <bl>", "bl"}, {"?Other(Black|Blue)", "Blue"}, {"?Agree[yes]", "yes"},
         {"?G(Formal:Dear Sir|Hi|...)", "Dear Sir"}, {"?Name", "Ann"}}));
    const auto& c = controller->editableFields();
    EXPECT_EQ(static_cast<TabPopUpButton*>(c[0])->currentText(), QStringLiteral("Black"));
    EXPECT_EQ(static_cast<TabPopUpButton*>(c[1])->currentText(), QStringLiteral("Blue"));
    EXPECT_TRUE(static_cast<TabButton*>(c[2])->isChecked());
    auto* combo = static_cast<ComboBoxWithReplacements*>(c[3]);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Formal"));
    EXPECT_EQ(combo->keyOfAttachedObject(QStringLiteral("Dear Sir")), QStringLiteral("Formal"));
    EXPECT_EQ(combo->keyOfAttachedObject(std::nullopt), std::nullopt);
    EXPECT_EQ(ComboBoxWithReplacements().keyOfAttachedObject(QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(static_cast<QLineEdit*>(c[4])->text(), QStringLiteral("Ann"));
    const InputFormResult values = controller->readValues();
    EXPECT_EQ(values.values, (QStringList{"Black", "Blue", "yes", "Dear Sir", "Ann"}));
    EXPECT_EQ(values.needsPostprocessing, (QList<bool>{true, true, true, true, false}));
}

TEST_F(FormWidgets, PopUpSelectsByTyping) {
    double now = 100;
    TabPopUpButton::setClock([&now] { return now; });
    controller->setPlaceholdersToEdit(rowsOf({"?Colour(Red|Black|Blue|Green|White)"}));
    auto* popUp = static_cast<TabPopUpButton*>(controller->editableFields()[0]);
    QTest::keyClick(popUp, Qt::Key_B, Qt::NoModifier);
    now += 0.1;
    QTest::keyClick(popUp, Qt::Key_L, Qt::NoModifier);
    EXPECT_EQ(popUp->currentText(), QStringLiteral("Black"));
    now += 0.5;
    QTest::keyClick(popUp, Qt::Key_U, Qt::NoModifier);
    EXPECT_EQ(popUp->currentText(), QStringLiteral("Blue"));
    now += 1.0;
    QTest::keyClick(popUp, Qt::Key_3, Qt::NoModifier);
    EXPECT_EQ(popUp->currentIndex(), 2);
    now += 1.0;
    QTest::keyClick(popUp, Qt::Key_G, Qt::NoModifier);
    EXPECT_EQ(popUp->currentText(), QStringLiteral("Green"));
}

TEST_F(FormWidgets, ReturnConfirmsAndEscapeCancels) {
    const InputFormResult typed = run({"?Name", "?Agree[yes]"}, [this] {
        ASSERT_TRUE(qobject_cast<QLineEdit*>(focused()));
        QTest::keyClicks(focused(), QStringLiteral("Bob"));
        QTest::keyClick(focused(), Qt::Key_Tab);
        ASSERT_TRUE(qobject_cast<TabButton*>(focused()));
        QTest::keyClick(focused(), Qt::Key_Space);
        QTest::keyClick(focused(), Qt::Key_Return);
    });
    EXPECT_TRUE(typed.confirmed);
    EXPECT_EQ(typed.values, (QStringList{"Bob", "yes"}));
    EXPECT_FALSE(controller->hasOpenWindow());
    EXPECT_TRUE(typed.eventLog.contains(QStringLiteral("+5k!"))) << typed.eventLog.toStdString();
    EXPECT_TRUE(typed.eventLog.endsWith(QStringLiteral("!"))) << typed.eventLog.toStdString();
    EXPECT_FALSE(typed.windowWasSwitched);

    const InputFormResult cancelled = run({"?Name"}, [this] {
        QTest::keyClicks(focused(), QStringLiteral("x"));
        QTest::keyClick(focused(), Qt::Key_Escape);
    });
    EXPECT_FALSE(cancelled.confirmed);
    EXPECT_TRUE(cancelled.values.isEmpty());
}

TEST_F(FormWidgets, ReturnAddsALineInAMultiLineFieldAndEnterConfirms) {
    const InputFormResult result = run({"?Note//#3"}, [this] {
        ASSERT_TRUE(qobject_cast<QPlainTextEdit*>(focused()));
        QTest::keyClicks(focused(), QStringLiteral("one"));
        QTest::keyClick(focused(), Qt::Key_Return);
        QTest::keyClicks(focused(), QStringLiteral("two"));
        QTest::keyClick(focused(), Qt::Key_Enter, Qt::KeypadModifier);
    });
    EXPECT_TRUE(result.confirmed);
    EXPECT_EQ(result.values, (QStringList{"one\ntwo"}));
}

// The first field opens with its text selected: what it remembers (or its
// preset) is replaced by what is typed, in a line and in a text of lines.
TEST_F(FormWidgets, TheFirstFieldOpensWithItsTextSelected) {
    for (const QString& key : {QStringLiteral("?Name"), QStringLiteral("?Note//#3")}) {
        SCOPED_TRACE(key.toStdString());
        const InputFormResult result = run(
            {key, "?Other"},
            [this] {
                QTest::keyClicks(focused(), QStringLiteral("eve"));
                QTest::keyClick(focused(), Qt::Key_Enter, Qt::KeypadModifier);
            },
            {{key, "zoe"}, {"?Other", "kept"}});
        EXPECT_EQ(result.values, (QStringList{"eve", "kept"}));
    }
}

// The window the answer was for is closed while the form is open: the form
// goes away by itself, cancelled, and says why.
TEST_F(FormWidgets, AFormWhoseWindowIsClosedIsCancelled) {
    controller->onOpened = [this] {
        QTest::keyClicks(focused(), QStringLiteral("eve"));
        focus->closed.insert(42);
    };
    InputFormRun formRun;
    formRun.rows = rowsOf({"?Name"});
    formRun.userWindow = 42;
    const InputFormResult result = controller->runForm(formRun);
    EXPECT_FALSE(result.confirmed);
    EXPECT_TRUE(result.userWindowClosed);
    EXPECT_FALSE(controller->hasOpenWindow());
}

TEST_F(FormWidgets, KeysFromBeforeTheFormStayOutOfTheField) {
    focus->time = 5000;  // the form opens at this server time
    const InputFormResult result = run({"?Name"}, [this] {
        QWidget* field = focused();
        ASSERT_TRUE(field);
        const auto key = [field](QEvent::Type type, int code, const QString& text, bool repeat,
                                 unsigned long time) {
            QKeyEvent event(type, code, Qt::NoModifier, 40, 0, 0, text, repeat);
            event.setTimestamp(time);
            QApplication::sendEvent(field, &event);
        };
        key(QEvent::KeyPress, Qt::Key_X, "x", false, 4990);  // typed before the form
        key(QEvent::KeyPress, Qt::Key_X, "x", true, 5010);   // its repeats
        key(QEvent::KeyPress, Qt::Key_X, "x", true, 5040);
        key(QEvent::KeyRelease, Qt::Key_X, "x", false, 5050);  // released: the filter ends
        QTest::keyClicks(field, QStringLiteral("Bob"));
        QTest::keyClick(field, Qt::Key_Return);
    });
    EXPECT_EQ(result.values, (QStringList{"Bob"}));
}

TEST_F(FormWidgets, WindowPlacementIsRememberedPerScreenAndHeight) {
    run({"?Name"}, [this] { controller->window()->move(40, 60); QTest::keyClick(focused(), Qt::Key_Escape); });
    const QString stored = store->stringForKey(controller->positionKey());
    EXPECT_FALSE(stored.isEmpty());
    run({"?Name"}, [this] {
        EXPECT_EQ(QString("%1,%2").arg(controller->window()->x()).arg(controller->window()->y()),
                  store->stringForKey(controller->positionKey()));
        QTest::keyClick(focused(), Qt::Key_Escape);
    });
}

TEST_F(FormWidgets, TallFormsEndAboveTheScreenBottomAndFollowTheFocus) {
    QStringList keys;
    for (int i = 0; i < 60; ++i) keys.append(QStringLiteral("?Field %1").arg(i));
    run(keys, [this] {
        FormPanel* panel = controller->window();
        const QRect visible = panel->screen()->availableGeometry();
        EXPECT_LE(panel->frameGeometry().bottom(), visible.bottom() - 20);
        EXPECT_GE(panel->geometry().top(), visible.top());
        QScrollBar* bar = panel->scrollArea()->verticalScrollBar();
        EXPECT_EQ(bar->value(), 0);
        QWidget* last = controller->editableFields().last();
        last->setFocus();
        QTest::qWait(20);
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_GT(bar->maximum(), 0);
        controller->editableFields()[30]->setFocus();
        QTest::qWait(20);
        const QRect shown(QPoint(0, bar->value()), panel->scrollArea()->viewport()->size());
        EXPECT_TRUE(shown.contains(controller->editableFields()[30]->geometry()));
        controller->editableFields().first()->setFocus();
        QTest::qWait(20);
        EXPECT_EQ(bar->value(), 0);
        QTest::keyClick(focused(), Qt::Key_Escape);
    });
}

TEST_F(FormWidgets, EnterInAnOpenComboListActsAsReturn) {
    const InputFormResult result = run({"?Greeting(Formal:Dear Sir|Hi|...)", "?Name"}, [this] {
        auto* combo = qobject_cast<ComboBoxWithReplacements*>(controller->editableFields()[0]);
        ASSERT_TRUE(combo);
        combo->showPopup();
        QTest::qWait(20);
        ASSERT_TRUE(combo->listOpen());
        QWidget* list = QApplication::activePopupWidget();
        ASSERT_TRUE(list);
        QWidget* target = list->focusWidget() ? list->focusWidget() : list;
        QTest::keyClick(target, Qt::Key_Down);
        // Enter reaches the list (as Return), which takes the item and closes.
        QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::qWait(20);
        EXPECT_FALSE(QApplication::activePopupWidget());
        EXPECT_TRUE(controller->hasOpenWindow());
        QTest::keyClick(focused(), Qt::Key_Return);  // now Return confirms
    });
    EXPECT_TRUE(result.confirmed);
    EXPECT_EQ(result.values.value(0), QStringLiteral("Hi"));
    EXPECT_EQ(result.needsPostprocessing.value(0), false);
}

}  // namespace
