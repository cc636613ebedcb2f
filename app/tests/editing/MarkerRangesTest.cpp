#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTextCursor>
#include <QTextDocument>

#include "windows/editor/editing/MarkerRanges.h"

using namespace editor::editing;

namespace {

// The scan as the editor once did it, brace by brace from every "{".
qsizetype referenceMatch(const QString& s, qsizetype a) {
    const qsizetype n = s.size();
    if (a + 1 >= n) {
        return 0;
    }
    const bool dbl = s[a + 1] == u'{';
    int depth = 1;
    QChar prev = u' ';
    for (qsizetype i = a + 1; i < n; ++i) {
        if (s[i] == u'{' && i < n - 1 && s[i + 1] != u'.') {
            ++depth;
        } else if (s[i] == u'}' && prev != u'.' && (!dbl || depth >= 2 || prev == u'}')) {
            --depth;
        }
        prev = s[i];
        if (depth == 0) {
            return i + 1;
        }
    }
    return 0;
}

QList<MarkerRange> referenceRanges(const QString& s) {
    QList<MarkerRange> ranges;
    qsizetype i = 0;
    while (i < s.size()) {
        if (s[i] == u'{') {
            if (i + 1 < s.size() && s[i + 1] == u'.') {
                i += 2;
                continue;
            }
            const qsizetype e = referenceMatch(s, i);
            if (e != 0) {
                ranges.append({i, e - i});
            }
            i += (i + 1 < s.size() && s[i + 1] == u'{') ? 2 : 1;
        } else {
            ++i;
        }
    }
    return ranges;
}

QString rangeTexts(const QString& s, const QList<MarkerRange>& ranges) {
    QStringList parts;
    for (const MarkerRange& r : ranges) {
        parts.append(s.mid(r.location, r.length));
    }
    return parts.join(QLatin1Char('|'));
}

}  // namespace

TEST(MarkerRanges, TheGrammarsCases) {
    struct Case {
        QString text;
        QString markers;  // the marker texts, '|' between them
    };
    const QList<Case> cases = {
        {"{date}", "{date}"},
        {"x {{var=1}} y", "{{var=1}}"},
        {"{{a}b}}", "{{a}b}}"},
        {"{x{.y}", "{x{.y}"},
        {"{.}", ""},
        {"{a.}b}", "{a.}b}"},
        {"{a{b}c}", "{a{b}c}|{b}"},
        {"{unclosed", ""},
        {"{", ""},
        {"}{", ""},
        {"{}", "{}"},
        {"{{", ""},
        {"{{a}", ""},
        {"{{.}}", "{{.}}"},
        {"", ""},
        {"{a} {b}", "{a}|{b}"},
        {"{{{a}}}", "{{{a}}}|{a}"},
    };
    for (const Case& c : cases) {
        const QList<MarkerRange> ranges = markerRanges(c.text);
        EXPECT_EQ(rangeTexts(c.text, ranges), c.markers) << c.text.toStdString();
        EXPECT_EQ(ranges, referenceRanges(c.text)) << c.text.toStdString();
    }
    EXPECT_EQ(markerRanges(u"{date}").first(), (MarkerRange{0, 6}));
    EXPECT_EQ(findMatchingBrace(u"{{var=1}}", 0), 9);
    EXPECT_EQ(findMatchingBrace(u"{unclosed", 0), 0);
}

// Random texts over the characters that matter agree with the brace-by-brace scan.
TEST(MarkerRanges, RandomTextsAgreeWithTheDirectScan) {
    QRandomGenerator random(4711);
    const QString alphabet = QStringLiteral("{{{}}}..ab");
    for (int round = 0; round < 20000; ++round) {
        const int length = random.bounded(1, 24);
        QString text;
        for (int i = 0; i < length; ++i) {
            text.append(alphabet[random.bounded(alphabet.size())]);
        }
        ASSERT_EQ(markerRanges(text), referenceRanges(text)) << text.toStdString();
        for (qsizetype a = 0; a < text.size(); ++a) {
            if (text[a] == u'{') {
                ASSERT_EQ(findMatchingBrace(text, a), referenceMatch(text, a)) << text.toStdString();
            }
        }
    }
}

TEST(MarkerRanges, MarkerAtTheSelection) {
    const QString text = QStringLiteral("{a{b}c} {date}");
    const QList<MarkerRange> ranges = markerRanges(text);
    struct Case {
        qsizetype location;
        qsizetype length;
        MarkerRange expected;
    };
    const QList<Case> cases = {
        {4, 0, {2, 3}},    // between b and its brace: the inner one
        {1, 0, {0, 7}},    // inside the outer one only
        {0, 0, {}},        // before the "{": not inside
        {7, 0, {}},        // after the "}": not inside
        {8, 6, {8, 6}},    // the whole marker selected
        {9, 2, {8, 6}},    // part of it selected
        {6, 3, {}},        // across two markers
        {2, 3, {2, 3}},    // the inner marker exactly: the shortest
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rangeOfMarkerAtSelection(ranges, c.location, c.length), c.expected)
            << c.location << "+" << c.length;
    }
}

TEST(MarkerRanges, TheCursorMarkerStaysOnceAtItsNewPlace) {
    struct Case {
        QString text;
        MarkerRange range;
        QString replacement;
        QString expected;
        MarkerRange selection;
    };
    const QList<Case> cases = {
        // An older cursor marker before the new place goes; the place moves back.
        {"{^}abc{x}", {6, 3}, "{^}", "abc{^}", {3, 3}},
        // After it: the place stays.
        {"ab{x}cd{^}", {2, 3}, "{^}", "ab{^}cd", {2, 3}},
        // A stand-in character already in the text is not taken for the new place.
        {QString(QChar(0x29E9)) + "{^}a{x}", {5, 3}, "{^}",
         QString(QChar(0x29E9)) + "a{^}", {2, 3}},
        // Removing one marker makes another: both go.
        {"{{^}^}z{x}", {7, 3}, "{^}", "z{^}", {1, 3}},
        // Any other result replaces the range and is selected.
        {"a{date}b", {1, 6}, "{time}", "a{time}b", {1, 6}},
    };
    for (const Case& c : cases) {
        const MarkerReplacement r = replaceMarkerAtRange(c.text, c.range, c.replacement);
        EXPECT_EQ(r.text, c.expected) << c.text.toStdString();
        EXPECT_EQ(r.selection, c.selection) << c.text.toStdString();
        EXPECT_EQ(r.text.count(cursorMarker), c.expected.count(cursorMarker));
    }
}

TEST(MarkerRanges, TemplatesSelectTheirPlaceholder) {
    const MarkerInsertion t = markerInsertion(QStringLiteral("{date:[format]}"));
    EXPECT_EQ(t.text, "{date:format}");
    EXPECT_EQ(t.selection, (MarkerRange{6, 6}));
    const MarkerInsertion plain = markerInsertion(QStringLiteral("{time}"));
    EXPECT_EQ(plain.text, "{time}");
    EXPECT_TRUE(plain.selection.isEmpty());
}

TEST(MarkerRanges, StoredTextKeepsLineSeparators) {
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("a"));
    cursor.insertText(QString(lineSeparator));
    cursor.insertText(QStringLiteral("b"));
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("c"));
    EXPECT_EQ(expansionPlainText(document), QString("a") + lineSeparator + "b\nc");
}
