// The input form's rows and keyboard rules, without widgets.
#include <gtest/gtest.h>

#include <QStringList>

#include "expansion/FormKeyLogic.h"
#include "expansion/FormRowModel.h"

namespace {

using Kind = FormRowKind;

const QString ellipsis = QStringLiteral("\u2026");

QString kindName(Kind kind) {
    switch (kind) {
        case Kind::Separator: return QStringLiteral("separator");
        case Kind::Heading: return QStringLiteral("heading");
        case Kind::Description: return QStringLiteral("description");
        case Kind::CheckBox: return QStringLiteral("check");
        case Kind::PopUpMenu: return QStringLiteral("popup");
        case Kind::ComboBox: return QStringLiteral("combo");
        case Kind::TextField: return QStringLiteral("text");
    }
    return {};
}

QStringList titles(const QList<FormChoice>& choices) {
    QStringList list;
    for (const FormChoice& c : choices) list.append(c.title);
    return list;
}

struct RowCase {
    QString key;
    QString kind;   // empty: no row
    QString label = {};
    QStringList choices = {};
    int lines = 1;
};

TEST(FormRows, KeysBecomeRows) {
    const std::vector<RowCase> cases = {
        {"?Name", "text", "Name"},
        {"?Agree[yes]", "check", "Agree", {"0", "1"}},
        {"?Opt(1:on|0:off)", "check", "Opt", {"1", "0"}},
        {"?Pick(a|b|c)", "popup", "Pick", {"a", "b", "c"}},
        {"?Pick(a|b|...)", "combo", "Pick", {"a", "b"}},
        {QString::fromUtf16(u"?Pick(a|b|\u2026)"), "combo", "Pick", {"a", "b"}},
        // One choice and the mark: a pop-up whose second item is the mark.
        {"?Pick(a|...)", "popup", "Pick", {"a", ""}},
        {"?Pick(a)", "text", "Pick(a)"},
        {"?(a|b)", "text", "(a|b)"},
        {"?Size (S|M)", "text", "Size (S|M)"},
        {"?Name [x]", "text", "Name [x]"},
        {"?Name]", "text", "Name]"},
        {"?Note//#3", "text", "Note", {}, 3},
        {"?Note//#0", "text", "Note", {}, 1},
        {"?Note//#99", "text", "Note", {}, 15},
        {"?Note//#x", "text", "Note", {}, 1},
        {"?Note//comment", "text", "Note", {}, 1},
        {"?Note // # 4", "text", "Note", {}, 1},
        {"?Note//  #4 ", "text", "Note", {}, 4},
        // The line count ends the body: no choice list then.
        {"?Color(Red|Blue)//#2", "text", "Color(Red|Blue)", {}, 2},
        {"?--", "separator", "--"},
        {"?*Address*", "heading", "Address"},
        {"?*", ""},
        {"?_", ""},
        {"?**", ""},
        {"?_Line one\nline  two_", "description", "Line one\nline  two"},
        {"?First\tname\n  here", "text", "First name here"},
        {"?Name <Bob>", "text", "Name"},
        {"?Color(Red|Blue) <bl>", "popup", "Color", {"Red", "Blue"}},
        {"?City <\"A>b\">", "text", "City"},
        {"? <x>", ""},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const std::optional<FormRow> row = FormRowModel::rowForKey(c.key);
        if (c.kind.isEmpty()) {
            EXPECT_FALSE(row.has_value());
            continue;
        }
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(kindName(row->kind).toStdString(), c.kind.toStdString());
        EXPECT_EQ(row->label.toStdString(), c.label.toStdString());
        EXPECT_EQ(titles(row->choices), c.choices);
        EXPECT_EQ(row->lines, c.lines);
    }
}

TEST(FormRows, CheckBoxesGiveTheirResults) {
    const FormRow agree = *FormRowModel::rowForKey(QStringLiteral("?Agree[yes]"));
    EXPECT_EQ(FormRowModel::checkBoxResult(agree, true), QStringLiteral("yes"));
    EXPECT_EQ(FormRowModel::checkBoxResult(agree, false), QString());
    const FormRow opt = *FormRowModel::rowForKey(QStringLiteral("?Opt(1:on|0:off)"));
    EXPECT_EQ(FormRowModel::checkBoxResult(opt, true), QStringLiteral("on"));
    EXPECT_EQ(FormRowModel::checkBoxResult(opt, false), QStringLiteral("off"));
    // Ticked at the start: "1" or the ticked result; never empty text or "0".
    const std::vector<std::pair<std::optional<QString>, bool>> starts = {
        {std::nullopt, false}, {QString(), false},  {QStringLiteral("0"), false},
        {QStringLiteral("1"), true}, {QStringLiteral("yes"), true}, {QStringLiteral("no"), false}};
    for (const auto& [value, ticked] : starts) {
        EXPECT_EQ(FormRowModel::checkBoxStartsTicked(agree, value), ticked)
            << value.value_or(QStringLiteral("(none)")).toStdString();
    }
}

TEST(FormRows, PopUpItemsSelectionAndValues) {
    const FormRow color = *FormRowModel::rowForKey(QStringLiteral("?Color(Black|Blue:#00f|bl)"));
    const auto items = FormRowModel::popUpItems(color);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1].represented, QStringLiteral("#00f"));
    // An exact title or value anywhere wins over containment.
    EXPECT_EQ(FormRowModel::popUpSelection(items, QStringLiteral("bl")), 2);
    EXPECT_EQ(FormRowModel::popUpSelection(items, QStringLiteral("#00f")), 1);
    const FormRow two = *FormRowModel::rowForKey(QStringLiteral("?Color(Black|Blue)"));
    const auto twoItems = FormRowModel::popUpItems(two);
    EXPECT_EQ(FormRowModel::popUpSelection(twoItems, QStringLiteral("bl")), 0);
    EXPECT_EQ(FormRowModel::popUpSelection(twoItems, QStringLiteral("LU")), 1);
    EXPECT_EQ(FormRowModel::popUpSelection(twoItems, QStringLiteral("zz")), 0);
    EXPECT_EQ(FormRowModel::popUpSelection(twoItems, std::nullopt), 0);
    const FormRow accents = *FormRowModel::rowForKey(QString::fromUtf16(u"?Drink(Tea|Caf\u00E9)"));
    EXPECT_EQ(FormRowModel::popUpSelection(FormRowModel::popUpItems(accents), QStringLiteral("cafe")), 1);
    // The free-text mark of "(a|...)" is an item that gives "…".
    const FormRow mark = *FormRowModel::rowForKey(QStringLiteral("?Pick(a|...)"));
    const auto markItems = FormRowModel::popUpItems(mark);
    ASSERT_EQ(markItems.size(), 2);
    EXPECT_EQ(markItems[1].title, ellipsis);
    EXPECT_EQ(FormRowModel::popUpValue(markItems, 1), ellipsis);
    EXPECT_EQ(FormRowModel::popUpValue(markItems, 0), QStringLiteral("a"));
}

TEST(FormRows, ComboBoxReplacements) {
    const FormRow row = *FormRowModel::rowForKey(QStringLiteral("?Greeting(Formal:Dear Sir|Hi|...)"));
    ASSERT_EQ(row.kind, Kind::ComboBox);
    EXPECT_EQ(FormRowModel::comboBoxInitialText(row, QStringLiteral("Dear Sir")), QStringLiteral("Formal"));
    EXPECT_EQ(FormRowModel::comboBoxInitialText(row, QStringLiteral("Yo")), QStringLiteral("Yo"));
    EXPECT_EQ(FormRowModel::comboBoxInitialText(row, std::nullopt), QString());
    const auto formal = FormRowModel::comboBoxValue(row, QStringLiteral("Formal"));
    EXPECT_EQ(formal.value, QStringLiteral("Dear Sir"));
    EXPECT_TRUE(formal.needsPostprocessing);
    // A title without a result, or typed text, is used as it stands.
    for (const QString& typed : {QStringLiteral("Hi"), QStringLiteral("{{danger}}")}) {
        const auto value = FormRowModel::comboBoxValue(row, typed);
        EXPECT_EQ(value.value, typed);
        EXPECT_FALSE(value.needsPostprocessing);
    }
}

TEST(FormRows, ChoiceLists) {
    struct Case {
        QString text;
        QStringList titles;
        QStringList results;  // "-" for none
        bool mark;
    };
    const std::vector<Case> cases = {
        {"a|b:x|c", {"a", "b", "c"}, {"-", "x", "-"}, false},
        {"  a  b |\tc:", {"a b", "c"}, {"-", ""}, false},
        {"x:{a|b}|y", {"x", "y"}, {"{a|b}", "-"}, false},
        {"{v|w}|y", {"{v|w}", "y"}, {"-", "-"}, false},
        // Quotes keep delimiters in a choice and are not part of it.
        {"\"a|b:c\"|d", {"a|b:c", "d"}, {"-", "-"}, false},
        {"|a||:r|b", {"a", "b"}, {"-", "-"}, false},
        // Only a last "..." marks free text.
        {"a|...|b", {"a", "...", "b"}, {"-", "-", "-"}, false},
        {"a|b|...", {"a", "b"}, {"-", "-"}, true},
        {"", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const FormChoiceList list = FormRowModel::choicesFromString(c.text);
        EXPECT_EQ(titles(list.choices), c.titles);
        QStringList results;
        for (const FormChoice& choice : list.choices) results.append(choice.result.value_or("-"));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(list.endsWithFreeTextMark, c.mark);
    }
}

TEST(FormRows, DefaultValues) {
    struct Case {
        QString text;
        std::optional<std::pair<QString, QString>> split;
    };
    const std::vector<Case> cases = {
        {"Name <Bob>", std::pair{QStringLiteral("Name "), QStringLiteral("Bob")}},
        {"Q <\"a>b\">", std::pair{QStringLiteral("Q "), QStringLiteral("a>b")}},
        {QString::fromUtf16(u"Q <\u00ABx\u00BB>"), std::pair{QStringLiteral("Q "), QStringLiteral("x")}},
        {"a<b<c>", std::pair{QStringLiteral("a<b"), QStringLiteral("c")}},
        {"Name <>", std::pair{QStringLiteral("Name "), QString()}},
        {"Name>", std::nullopt},
        {">", std::nullopt},
        {"Name", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(FormRowModel::extractDefaultValueFromString(c.text), c.split);
    }
}

TEST(FormRows, RowsOfAFormTakePresetsThenPreviousValues) {
    const QStringList keys = {"?Name", "?--", "?Name", "?--", "?--", "?City <Bern>", "?*", "?Zip"};
    const QMap<QString, QString> presets = {{"?City <Bern>", "Bern"}};
    const QMap<QString, QString> previous = {{"?Name", "Ann"}, {"?City <Bern>", "Basel"}, {"?*", "x"}};
    const QList<FormRow> rows = FormRowModel::rowsForKeys(
        keys, presets, [&](const QString& key) -> std::optional<QString> {
            if (!previous.contains(key)) return std::nullopt;
            return previous.value(key);
        });
    QStringList rowKeys;
    for (const FormRow& row : rows) rowKeys.append(row.key);
    // The same key once; every separator a row; no row without a label.
    EXPECT_EQ(rowKeys, (QStringList{"?Name", "?--", "?--", "?--", "?City <Bern>", "?Zip"}));
    EXPECT_EQ(rows[0].initialValue, QStringLiteral("Ann"));
    EXPECT_EQ(rows[4].initialValue, QStringLiteral("Bern"));
    EXPECT_EQ(rows[5].initialValue, std::nullopt);
    EXPECT_TRUE(FormRowModel::rowsForKeys({}, {}, nullptr).isEmpty());
}

TEST(FormRows, LongLabelsAreShortenedUntilTheyFit) {
    // Every character 10 wide; "WWWWW" 50.
    const auto width = [](const QString& t) { return 10.0 * double(t.size()); };
    EXPECT_EQ(FormRowModel::shortenedLabel(QStringLiteral("short"), 400, 50, width), QStringLiteral("short"));
    const QString shortened = FormRowModel::shortenedLabel(QString(60, u'a'), 400, 50, width);
    EXPECT_LE(width(shortened), 400);
    EXPECT_GE(width(shortened), 350);
    EXPECT_TRUE(shortened.endsWith(ellipsis));
    // 43 wide: 3 too many, within "WWWWW": two characters at a time.
    EXPECT_EQ(FormRowModel::shortenedLabel(QString(43, u'b'), 400, 50, width),
              QString(39, u'b') + ellipsis);
    EXPECT_EQ(FormRowModel::shortenedLabel(QString(43, u'b'), 800, 50, width), QString(43, u'b'));
}

TEST(FormKeys, ReturnAndEnter) {
    using A = FormReturnKeyAction;
    using F = FormFocusKind;
    struct Case {
        bool enter, menu, comboList;
        F focus;
        bool composing;
        A action;
    };
    const std::vector<Case> cases = {
        {false, false, false, F::SingleLineField, false, A::Confirm},
        {false, false, false, F::MultiLineField, false, A::InsertLineFeed},
        {true, false, false, F::MultiLineField, false, A::Confirm},
        {false, false, false, F::MultiLineField, true, A::PassOn},
        {false, false, false, F::SingleLineField, true, A::PassOn},
        {false, false, false, F::PopUpMenu, false, A::Confirm},
        {false, false, false, F::CheckBox, false, A::Confirm},
        {false, false, false, F::ComboBox, false, A::Confirm},
        {true, false, false, F::None, false, A::Confirm},
        {false, false, true, F::ComboBox, false, A::PassOn},
        {true, false, true, F::ComboBox, false, A::PassOnAsReturn},
        {false, true, false, F::PopUpMenu, false, A::PassOn},
        {true, true, false, F::MultiLineField, false, A::PassOn},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        FormReturnKeyFacts facts{c.enter, c.menu, c.comboList, c.focus, c.composing};
        EXPECT_EQ(formReturnKeyAction(facts), c.action) << "case " << i;
    }
}

TEST(FormKeys, TypeToSelect) {
    const QStringList colours = {"Black", "Blue", "Green"};
    FormTypeToSelect select;
    EXPECT_EQ(select.keyTyped("b", 10.0, colours), 0);
    EXPECT_EQ(select.keyTyped("l", 10.2, colours), 0);
    EXPECT_EQ(select.keyTyped("u", 10.9, colours), 1);  // "blu", within 0.75 s
    EXPECT_EQ(select.keyTyped("g", 11.8, colours), 2);  // a pause starts anew
    EXPECT_EQ(select.keyTyped("x", 11.9, colours), std::nullopt);  // "gx": the control's own

    const QStringList five = {"a", "b", "c", "d", "e"};
    FormTypeToSelect numbers;
    EXPECT_EQ(numbers.keyTyped("3", 1.0, five), 2);
    EXPECT_EQ(numbers.keyTyped("1", 5.0, five), 0);
    EXPECT_EQ(numbers.keyTyped("2", 5.1, five), 4);  // 12 is past the end: the last
    EXPECT_EQ(numbers.keyTyped("0", 9.0, five), 0);
    EXPECT_EQ(numbers.keyTyped("9999999999999", 20.0, five), std::nullopt);  // several characters
    // A title starting with a digit is found by its start first.
    FormTypeToSelect prefix;
    EXPECT_EQ(prefix.keyTyped("2", 1.0, {"one", "two", "2nd"}), 2);
    // Keys without text, or with several characters, clear what was typed.
    FormTypeToSelect cleared;
    EXPECT_EQ(cleared.keyTyped("b", 1.0, colours), 0);
    EXPECT_EQ(cleared.keyTyped("", 1.1, colours), std::nullopt);
    EXPECT_EQ(cleared.keyTyped("g", 1.2, colours), 2);
}

TEST(FormKeys, KeysFromBeforeTheFormStayOut) {
    using E = FormInitialKeyFilter::Event;
    FormInitialKeyFilter filter;
    EXPECT_FALSE(filter.shouldDrop(E::KeyPress, 5, true));  // not filtering yet
    filter.begin(1000, {38});
    EXPECT_TRUE(filter.shouldDrop(E::KeyPress, 999, false, 40));   // typed before the opening
    EXPECT_TRUE(filter.shouldDrop(E::KeyPress, 1200, true, 40));   // a repeat
    EXPECT_TRUE(filter.shouldDrop(E::KeyPress, 1300, false, 38));  // still held since then
    EXPECT_TRUE(filter.shouldDrop(E::KeyRelease, 1350, true, 38));  // a repeat's release
    EXPECT_TRUE(filter.active());
    EXPECT_FALSE(filter.shouldDrop(E::KeyRelease, 1400, false, 38));  // released: done
    EXPECT_FALSE(filter.active());
    EXPECT_FALSE(filter.shouldDrop(E::KeyPress, 1500, false, 38));
    EXPECT_FALSE(filter.shouldDrop(E::KeyPress, 10, true, 38));
    // A fresh key ends the filtering at once and reaches the form.
    filter.begin(1000, {});
    EXPECT_FALSE(filter.shouldDrop(E::KeyPress, 1001, false, 40));
    EXPECT_FALSE(filter.shouldDrop(E::KeyPress, 1002, true, 40));
    // A click ends it too.
    filter.begin(1000, {});
    EXPECT_FALSE(filter.shouldDrop(E::Other, 0, false));
    EXPECT_FALSE(filter.active());
}

TEST(FormKeys, EventLogIsRunLengthCoded) {
    FormEventLog log;
    log.log(u'+');  // no log yet: nothing happens
    log.start();
    for (QChar c : QStringLiteral("+kkk!")) log.log(c);
    log.log(QChar());
    EXPECT_EQ(log.text(), QStringLiteral("+3k!"));
    log.start();
    for (QChar c : QStringLiteral("W+kknkkW-")) log.log(c);
    log.log(QChar());
    EXPECT_EQ(log.text(), QStringLiteral("W+2kn2kW-"));
}

}  // namespace
