#include <gtest/gtest.h>

#include "model/RecentExpansionSearch.h"

using namespace RecentExpansionSearch;

TEST(RecentExpansionSearch, Requests) {
    setLastWords({QStringLiteral("last"), QStringLiteral("zuletzt")});
    struct Case {
        QString text;
        qint64 count;
        QString remaining;
    };
    const QList<Case> cases = {
        {"last", 1, ""},               // the word alone: one
        {"last 3", 3, ""},             // number after
        {"3 last", 3, ""},             // number before
        {"last3", 3, ""},              // glued
        {"LAST5 mail", 5, "mail"},     // case does not matter; words remain
        {"zülëtzt 2 x y", 2, "x y"},   // diacritics do not matter
        {"last x", 1, "x"},            // no number: one, the rest remains
        {"last0", 0, ""},              // 0 is no count
        {"lastly", 0, ""},             // no last-word
        {"3 lastly", 0, ""},           // no last-word after the number
        {"x last", 0, ""},             // a word before is no number
        {"mail", 0, ""},
        {"", 0, ""},
        {"   last   2  ", 2, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lastExpansionSearch(c.text), c.count) << c.text.toStdString();
        EXPECT_EQ(searchStringWithoutLastExpansion(), c.remaining) << c.text.toStdString();
    }
    EXPECT_EQ(numberAfterLastWord(QStringLiteral("last")), 0);
    EXPECT_EQ(numberAfterLastWord(QStringLiteral("last12")), 12);
    EXPECT_EQ(numberAfterLastWord(QStringLiteral("other")), -1);
    setLastWords({});
    EXPECT_FALSE(lastWords().isEmpty());
}
