#include <gtest/gtest.h>

#include "foundation/QMUtilities.h"
#include "model/Abbreviation.h"
#include "windows/editor/EditorFormatters.h"

using namespace editor;

namespace {

QString ranges(const DisplayText& shown, DisplayKind kind) {
    QString marks(shown.text.size(), QChar('.'));
    for (const DisplayRange& r : shown.ranges) {
        if (r.kind == kind) {
            for (qsizetype i = r.start; i < r.start + r.length; ++i) {
                marks[i] = QChar('#');
            }
        }
    }
    return marks;
}

}  // namespace

TEST(EditorFormatters, AbbreviationDisplayForms) {
    const QString vs = QMUtilities::visibleSpace();
    struct Case {
        QString value;
        AbbreviationContext context;
        QString text;
        QString prefixMarks;
    };
    const QList<Case> cases = {
        {"xab", {"x", "", {}, {}, false}, "xab", "#.."},
        {"yab", {"x", "", {}, {}, false}, "yab", "..."},
        {"abz", {"", "z", {}, {}, false}, "abz", "..#"},
        {"a b", {"a" + vs, "", {}, {}, false}, "a b", "..."},
        {"a" + vs + "b", {"a" + vs, "", {}, {}, false}, "a" + vs + "b", "##."},
        {QString::fromUtf8("❙pre❙rest"), {}, "prerest", "###...."},
        {QString::fromUtf8("❙pre"), {}, QString::fromUtf8("❙pre"), "...."},
        {QString::fromUtf8("rest❙post❙"), {}, "restpost", "....####"},
    };
    for (const Case& c : cases) {
        const DisplayText shown = abbreviationDisplayForm(c.value, c.context);
        EXPECT_EQ(shown.text, c.text) << c.value.toStdString();
        EXPECT_EQ(ranges(shown, DisplayKind::PrefixSuffix), c.prefixMarks) << c.value.toStdString();
    }
}

TEST(EditorFormatters, SelectionMarkerShowsBareText) {
    AbbreviationContext context{"x", "z", {"x", "t"}, {"a"}, true};
    const DisplayText shown = abbreviationDisplayForm(QChar(0x200C) + QString("xabz"), context);
    EXPECT_EQ(shown.text, "xabz");
    EXPECT_TRUE(shown.ranges.isEmpty());
}

TEST(EditorFormatters, TemplatesModifiersAndStrike) {
    const QString cmd = QString::fromUtf8("⌘⃣");
    AbbreviationContext context{cmd, "", {"#n", "[0-9]+"}, {cmd}, true};
    // The modifier inside the prefix keeps the prefix colour only; the one in
    // the typed part is marked as a modifier.
    const DisplayText shown = abbreviationDisplayForm(cmd + "a#n" + cmd, context);
    EXPECT_EQ(ranges(shown, DisplayKind::Modifier), ".....##");
    EXPECT_EQ(ranges(shown, DisplayKind::Placeholder), "...##..");
    EXPECT_EQ(ranges(shown, DisplayKind::Strike), "#######");
}

TEST(EditorFormatters, ExpansionDisplayForms) {
    const DisplayText shown = expansionDisplayForm("  a\tb\r\nc  ", {});
    EXPECT_EQ(shown.text, QString::fromUtf8("a⇥b¶¶c"));
    EXPECT_EQ(ranges(shown, DisplayKind::Marker), ".#.##.");

    const DisplayText typed = expansionDisplayForm(QString::fromUtf8("a¶b"), {});
    EXPECT_EQ(typed.text, QString::fromUtf8("a¶b"));
    EXPECT_FALSE(typed.hasKind(DisplayKind::Marker));

    const DisplayText comment = expansionDisplayForm(" note ", {true, false});
    EXPECT_EQ(comment.text, " note ");
    EXPECT_EQ(ranges(comment, DisplayKind::Comment), "######");

    const DisplayText picture = expansionDisplayForm(QString("Picture") + QChar(1), {false, true});
    EXPECT_EQ(picture.text, Abbreviation::localizedPictureWord());
    EXPECT_TRUE(picture.hasKind(DisplayKind::Picture));
    EXPECT_TRUE(picture.hasKind(DisplayKind::Strike));
}

TEST(EditorFormatters, VariableNames) {
    struct Case {
        QString in;
        QString out;
        qsizetype at;
    };
    const QList<Case> cases = {
        {"9a-b c", "abc", 0}, {"a_1", "a_1", -1}, {"123", "", 0}, {"ab-", "ab", 2}, {"a b", "ab", 1}};
    for (const Case& c : cases) {
        QString name = c.in;
        EXPECT_EQ(fixVariableName(name), c.at) << c.in.toStdString();
        EXPECT_EQ(name, c.out) << c.in.toStdString();
    }
    VariableNameFormatter formatter;
    QString typed = "ab-c";
    int pos = 3;
    formatter.validate(typed, pos);
    EXPECT_EQ(typed, "abc");
    EXPECT_EQ(pos, 2);
}

TEST(EditorFormatters, PrefixAndSuffixFields) {
    PreSuffixFormatter formatter(true);
    formatter.rememberAcceptedText("abcdefghij");
    QString eleven = "abcdefghijk";
    int pos = 11;
    formatter.validate(eleven, pos);
    EXPECT_EQ(eleven, "abcdefghij");

    QString blank = "a b";
    pos = 3;
    formatter.validate(blank, pos);
    EXPECT_EQ(blank, "a" + QMUtilities::visibleSpace() + "b");

    formatter.rememberAcceptedText("ab");
    QString control = QString("ab") + QChar(7);
    formatter.validate(control, pos);
    EXPECT_EQ(control, "ab");

    const DisplayText shown = PreSuffixFormatter::displayForm(QString::fromUtf8("; ⌘⃣"));
    EXPECT_EQ(shown.text, ";" + QMUtilities::visibleSpace() + QString::fromUtf8("⌘⃣"));
    EXPECT_EQ(ranges(shown, DisplayKind::PrefixSuffix), "####");
    EXPECT_EQ(ranges(shown, DisplayKind::Transparent), "...#");
}
