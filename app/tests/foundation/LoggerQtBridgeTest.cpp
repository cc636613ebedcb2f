#include <gtest/gtest.h>

#include <QLoggingCategory>

#include "foundation/Logger.h"
#include "foundation/LoggerQtBridge.h"
#include "keystroke/KeystrokeLog.h"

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

TEST(LoggerQtBridge, TheTypingPathFormatsNoLineTheThresholdDrops) {
    // The bridge turns every level of our categories on: whether a
    // keystroke line is worth formatting is the threshold's to say.
    LoggerQtBridge::install();
    const std::int64_t level = Logger::logLevel();
    Logger::setLogLevel(Logger::Warning);
    EXPECT_FALSE(keystroke::logEnabled(-1));
    EXPECT_FALSE(keystroke::logEnabled(1));
    EXPECT_TRUE(keystroke::logEnabled(2));
    Logger::setLogLevel(Logger::Trace);
    EXPECT_TRUE(keystroke::logEnabled(-1));
    Logger::setLogLevel(level);
}
