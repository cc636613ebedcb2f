// What standard error keeps of the core's start: everything but the core's
// info lines.
#include <gtest/gtest.h>

#include "foundation/system/CoreStartLogFilter.h"

TEST(CoreStartLogFilter, KeepsEverythingButTheCoresInfoLines) {
    const struct {
        QByteArray captured;
        QByteArray kept;
    } cases[] = {
        {"[2026-12-14T17:23:25.521874+00:00] [info] [26294:26294] [QuillmateContextInit.cpp:312] "
         "quillmate API version 4309\n",
         ""},
        {"[2026-12-14T17:23:25.5+00:00] [warning] [1:1] [QuillmateDB.cpp:9] database repaired\n",
         "[2026-12-14T17:23:25.5+00:00] [warning] [1:1] [QuillmateDB.cpp:9] database repaired\n"},
        {"[2026-12-14T17:23:25.5+00:00] [info] [1:1] [a.cpp:1] progress\n"
         "qt.qpa.xcb: something\n"
         "[WARNING] the app's own line [info] inside\n"
         "a last line without its end",
         "qt.qpa.xcb: something\n"
         "[WARNING] the app's own line [info] inside\n"
         "a last line without its end\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoreStartLogFilter::keptLines(c.captured), c.kept) << c.captured.constData();
    }
}
