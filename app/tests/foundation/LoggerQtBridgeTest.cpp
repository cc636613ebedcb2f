#include <gtest/gtest.h>

#include <QLoggingCategory>

#include "foundation/Logger.h"
#include "foundation/LoggerQtBridge.h"

namespace {
Q_LOGGING_CATEGORY(lcBridgeTest, "quillmate.bridgetest", QtWarningMsg)
}

TEST(LoggerQtBridge, OurCategoriesReachLoggerAtItsThreshold) {
    LoggerQtBridge::install();
    QStringList lines;
    const Logger::Sink previous = Logger::setSink([&](const QString& line) { lines << line; });
    const std::int64_t level = Logger::logLevel();

    Logger::setLogLevel(Logger::Trace);
    qCDebug(lcBridgeTest) << "traced";
    qCWarning(lcBridgeTest) << "warned";
    Logger::setLogLevel(Logger::Warning);
    qCDebug(lcBridgeTest) << "hidden";

    Logger::setLogLevel(level);
    Logger::setSink(previous);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QLatin1String("traced")));
    EXPECT_TRUE(lines[1].contains(QLatin1String("warned")));
    EXPECT_TRUE(lines[1].contains(QLatin1String("WARNING")));
}
