#include <gtest/gtest.h>

#include "windows/editor/ListWindowRules.h"

using namespace editor;

TEST(ListWindowRules, SheetPlacement) {
    SheetPlacementInput in;
    in.proposed = QRectF(100, 22, 400, 300);
    in.screenAvailable = QRectF(0, 0, 1920, 1080);
    in.windowFrame = QRectF(0, 100, 1000, 800);  // 100 above, 180 below: extra 280
    in.expansionArea = QRectF(0, 500, 1000, 300);
    in.lowerDetailPane = QRectF(0, 450, 1000, 350);
    in.setsTable = QRectF(0, 40, 300, 300);
    struct Case {
        bool flag;
        double maximumHeight;
        double y;
        double height;
    };
    const QList<Case> cases = {
        {false, 500, 22, 300},   // without the flag: as proposed
        {true, 500, 497, 0},     // fits below the expansion editor: 485 <= 280 + 303
        {true, 640, 450, 0},     // 625 > 583, fits below the pane top: <= 280 + 350
        {true, 750, 340, 0},     // below the tables: 735 <= 280 + 460
        {true, 1200, 22, 0},     // nothing fits: the proposed top
    };
    for (const Case& c : cases) {
        in.aboveExpansionField = c.flag;
        in.maximumHeight = c.maximumHeight;
        const QRectF r = sheetPosition(in);
        EXPECT_EQ(r.top(), c.y) << c.maximumHeight;
        EXPECT_EQ(r.height(), c.height) << c.maximumHeight;
        EXPECT_EQ(r.left(), 100);
    }
    in.screenAvailable = QRectF();  // no screen: no extra space
    in.aboveExpansionField = true;
    in.maximumHeight = 400;  // 385 fits only below the tables (460)
    EXPECT_EQ(sheetPosition(in).top(), 340);
}

TEST(ListWindowRules, TypeSelect) {
    TypeSelectBuffer buffer;
    EXPECT_EQ(buffer.add("b", 10.0), "b");
    EXPECT_EQ(buffer.add("e", 10.5), "be");
    EXPECT_EQ(buffer.add("x", 11.7), "x");  // 1.2 s later: a new prefix
    const QStringList names = {"", "Alpha", "Bête noire", "beta", "REGULAR EXPRESSIONS"};
    EXPECT_EQ(indexOfNameWithPrefix(names, "bet"), 2);
    EXPECT_EQ(indexOfNameWithPrefix(names, "BETA"), 3);
    EXPECT_EQ(indexOfNameWithPrefix(names, "reg"), 4);
    EXPECT_EQ(indexOfNameWithPrefix(names, "zz"), -1);
    EXPECT_EQ(indexOfNameWithPrefix(names, ""), -1);
}
