#include <gtest/gtest.h>

#include <QDir>

#include "common/ScopedEnv.h"
#include "foundation/QMPaths.h"

using app_test::ScopedEnv;

TEST(QMPaths, FollowTheXdgVariablesAndTheirDefaults) {
    struct Case {
        const char* variable;
        QByteArray value;
        QString (*folder)();
        QString expected;
    };
    const QString home = QDir::homePath();
    const Case cases[] = {
        {"XDG_CONFIG_HOME", "/x/config", QMPaths::configDirectory, "/x/config/Quillmate"},
        {"XDG_CONFIG_HOME", "", QMPaths::configDirectory, home + "/.config/Quillmate"},
        // A relative value is invalid by the XDG rules and falls back.
        {"XDG_CONFIG_HOME", "relative", QMPaths::configDirectory, home + "/.config/Quillmate"},
        {"XDG_DATA_HOME", "/x/data/", QMPaths::dataDirectory, "/x/data/Quillmate"},
        {"XDG_DATA_HOME", "", QMPaths::dataDirectory, home + "/.local/share/Quillmate"},
        {"XDG_STATE_HOME", "/x/state", QMPaths::stateDirectory, "/x/state/Quillmate"},
        {"XDG_STATE_HOME", "", QMPaths::stateDirectory, home + "/.local/state/Quillmate"},
        {"XDG_CACHE_HOME", "/x/cache", QMPaths::cacheDirectory, "/x/cache/Quillmate"},
        {"XDG_CACHE_HOME", "", QMPaths::cacheDirectory, home + "/.cache/Quillmate"},
    };
    for (const Case& c : cases) {
        ScopedEnv env(c.variable, c.value);
        EXPECT_EQ(c.folder(), c.expected) << c.variable << "=" << c.value.constData();
    }
}
