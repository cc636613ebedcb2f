// The print layout as a table of cases, and whole sets printed to PDF with
// the page count checked in the file.
#include <gtest/gtest.h>

#include <QFile>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "model/Abbreviation.h"
#include "windows/editor/sheets/SetPrint.h"

namespace printing = editor::sheets::printing;

namespace {

int pdfPageCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QString text = QString::fromLatin1(file.readAll());
    return int(text.count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?!s)"))));
}

}  // namespace

TEST(PrintLayout, RulesFillPagesBetweenTheirMargins) {
    const QSizeF paper(600, 1000);
    const double third = (0.82 * 1000 - 12) / 3;  // three rules and two gaps fill the band
    struct Case {
        const char* name;
        QList<double> heights;
        int pages;
        QList<double> offsets;
    };
    const Case cases[] = {
        {"no rules", {}, 1, {}},
        {"three fill page 1", {third, third, third}, 1, {120, 120 + third + 6, 120 + 2 * (third + 6)}},
        {"a fourth goes to page 2", {third, third, third, 10}, 2,
         {120, 120 + third + 6, 120 + 2 * (third + 6), 1120}},
        {"a first rule taller than a page stays on page 1", {2000, 10}, 2, {120, 1120}},
        {"a tall later rule advances only by its page's room", {10, 2000, 10}, 3,
         {120, 1120, 2120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = printing::computeLayout(c.heights, 40, paper);
        EXPECT_EQ(layout.pages, c.pages);
        ASSERT_EQ(layout.offsets.size(), c.offsets.size());
        for (qsizetype i = 0; i < c.offsets.size(); ++i) {
            EXPECT_NEAR(layout.offsets[i], c.offsets[i], 1e-6) << i;
        }
    }
    const auto layout = printing::computeLayout({10, 10}, 40, paper);
    EXPECT_EQ(layout.rectOnPage(0), QRectF(90, 120, 462, 10));
    // A wide abbreviation narrows the expansion column.
    EXPECT_LT(printing::computeLayout({}, 200, paper).expansionWidth(), layout.expansionWidth());
    EXPECT_EQ(printing::titleForSet("Mail"), "Quillmate Replacement Rules (Mail)");
    EXPECT_EQ(printing::titleForSet(""), "Quillmate Replacement Rules");
}

TEST(PrintLayout, SetsPrintToPdfWithTheirPageCount) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        int rules;
        int lines;
    };
    const Case cases[] = {{"empty set", 0, 1}, {"a few rules", 5, 1}, {"many rules", 60, 1},
                          {"long expansions", 6, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<AbbreviationPtr> rules;
        for (int i = 0; i < c.rules; ++i) {
            QStringList lines;
            for (int line = 0; line < c.lines; ++line) {
                lines << QStringLiteral("line %1 of rule %2").arg(line).arg(i);
            }
            rules << Abbreviation::abbreviationWithExpansion(QStringLiteral("r%1").arg(i),
                                                             lines.join(u'\n'));
        }
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".pdf");
        int pages = 0;
        {
            QPdfWriter writer(path);
            writer.setPageSize(QPageSize(QPageSize::A4));
            pages = printing::printRules(rules, "Mail", writer);
        }
        EXPECT_GE(pages, 1);
        EXPECT_EQ(pdfPageCount(path), pages);
        if (c.rules <= 5) {
            EXPECT_EQ(pages, 1);
        } else {
            EXPECT_GT(pages, 1);
        }
    }
}
