#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

#include "FoundationTestSupport.h"
#include "foundation/LWFormat.h"
#include "foundation/LWLogFile.h"
#include "foundation/LWLogRedaction.h"
#include "foundation/Logger.h"

using foundation_test::LogCapture;
using foundation_test::ScopedEnv;

TEST(Logger, ThresholdDecidesAndLevelsAreNamed) {
    struct Case {
        std::int64_t threshold;
        std::int64_t level;
        QString expected;  // empty: not written
    };
    const Case cases[] = {
        {2, 1, ""},
        {2, -1, ""},
        {2, 3, "[ERROR] message"},
        {2, 2, "[WARNING] message"},
        {0, -1, ""},
        {0, 0, "[DEBUG] message"},
        {0, 1, "[INFO] message"},
        {-1, -1, "[UNKNOWN] message"},
        {2, 7, "[UNKNOWN] message"},
        // A negative level far below: the comparison is signed.
        {-5, -2, "[UNKNOWN] message"},
    };
    for (const Case& c : cases) {
        LogCapture capture(c.threshold);
        Logger::logWithLevel(c.level, "%@", "message");
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(capture.lines.isEmpty()) << c.threshold << " " << c.level;
        } else {
            ASSERT_EQ(capture.lines.size(), 1) << c.threshold << " " << c.level;
            EXPECT_EQ(capture.lines.front(), c.expected);
        }
    }
}

TEST(Logger, MessagesBelowTheThresholdAreNotFormatted) {
    int formatted = 0;
    LogCapture capture(2);
    // The description is computed only when formatting happens.
    auto expensive = [&formatted]() {
        ++formatted;
        return QStringLiteral("x");
    };
    if (Logger::isEnabled(1)) {
        Logger::logWithLevel(1, "%@", expensive());
    }
    Logger::logWithLevel(1, "%@ %d", QStringLiteral("ignored"), 1);
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(capture.lines.isEmpty());
}

TEST(LWFormat, PrintfConversionsAndDescriptions) {
    EXPECT_EQ(LWFormat::format("%d/%s/%@", 42, "text", QStringLiteral("obj")), "42/text/obj");
    EXPECT_EQ(LWFormat::format("%1.3f sec", 0.5), "0.500 sec");
    EXPECT_EQ(LWFormat::format("%5d|%-4s|%04x", 7, "ab", 255u), "    7|ab  |00ff");
    EXPECT_EQ(LWFormat::format("%lld %zu %ld", 1LL, size_t(2), 3L), "1 2 3");
    EXPECT_EQ(LWFormat::format("100%%"), "100%");
    EXPECT_EQ(LWFormat::format("%.2s", "abcdef"), "ab");
    EXPECT_EQ(LWFormat::format("%@", QVariant(QStringList{"a", "b"})), "(a, b)");
    EXPECT_EQ(LWFormat::format("%@", QVariant(QVariantMap{{"k", 5}})), "{k = 5}");
    EXPECT_EQ(LWFormat::format("%@", QVariant()), "(null)");
    // A missing argument or one of the wrong kind is visible, never garbage.
    EXPECT_EQ(LWFormat::format("%d and %d", 1), "1 and <?>");
    EXPECT_EQ(LWFormat::format("%d", "text"), "<?>");
    EXPECT_EQ(LWFormat::format("tail %"), "tail %");
}

TEST(LWLogRedaction, SecretsAreHiddenAndLongTextsCut) {
    EXPECT_TRUE(LWLogRedaction::isSecretName("password"));
    EXPECT_TRUE(LWLogRedaction::isSecretName("apiKey"));
    EXPECT_TRUE(LWLogRedaction::isSecretName("github_token"));
    EXPECT_TRUE(LWLogRedaction::isSecretName("Authorization"));
    EXPECT_FALSE(LWLogRedaction::isSecretName("shellScriptTimeout"));
    EXPECT_FALSE(LWLogRedaction::isSecretName("hotKey"));
    EXPECT_FALSE(LWLogRedaction::isSecretName("author"));
    EXPECT_FALSE(LWLogRedaction::isSecretName("keyboardLayout"));

    EXPECT_EQ(LWLogRedaction::redactedSettingValue("smtpPassword", QStringLiteral("hunter2")),
              "<redacted>");
    EXPECT_EQ(LWLogRedaction::redactedSettingValue("launch count", QStringLiteral("3")), "3");

    const QString output = LWLogRedaction::redactedText(
        "user=ann password=hunter2 token: abc123 Authorization: Bearer xyz.789 rest");
    EXPECT_FALSE(output.contains("hunter2"));
    EXPECT_FALSE(output.contains("abc123"));
    EXPECT_FALSE(output.contains("xyz.789"));
    EXPECT_TRUE(output.contains("user=ann"));
    EXPECT_TRUE(output.contains("rest"));

    const QString url = LWLogRedaction::redactedUrl(
        QUrl("https://bob:pw@example.com/x?name=set&signature=abc&access_token=t0k#frag"));
    EXPECT_FALSE(url.contains("bob"));
    EXPECT_FALSE(url.contains(":pw@"));
    EXPECT_FALSE(url.contains("t0k"));
    EXPECT_FALSE(url.contains("=abc"));
    EXPECT_TRUE(url.contains("name=set"));

    const QString longText(1000, QLatin1Char('a'));
    const QString cut = LWLogRedaction::shortened(longText, 200);
    EXPECT_TRUE(cut.startsWith(QString(200, QLatin1Char('a'))));
    EXPECT_TRUE(cut.contains("800 more characters"));
    EXPECT_LT(cut.size(), 240);
}

TEST(LWLogFile, FolderSwitchesTheLogOnAndFilesArePrivate) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    ScopedEnv env("XDG_STATE_HOME", state.path().toUtf8());
    const QString folder = state.path() + "/Quillmate/Expansions";

    // No folder, no create flag: disabled, and writing does nothing.
    auto disabled = LWLogFile::logFileWithLogFolderCreateFolder("Expansions", false);
    EXPECT_FALSE(disabled->isEnabled());
    disabled->log("nothing %d", 1);
    EXPECT_FALSE(QFileInfo::exists(folder));

    // The user creates the folder: the next log file writes there.
    ASSERT_TRUE(QDir().mkpath(folder));
    auto log = LWLogFile::logFileWithLogFolderCreateFolder("Expansions", false);
    ASSERT_TRUE(log->isEnabled());
    EXPECT_EQ(QFileInfo(log->path()).absolutePath(), folder);
    EXPECT_TRUE(
        QFileInfo(log->path())
            .fileName()
            .contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d@\\d\\d\\.\\d\\d\\.\\d\\d\\.log$")));
    log->log("first %d", 1);
    log->logString("second");
    QFile file(log->path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "first 1\nsecond\n");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(log->path()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // With the create flag the folder is made, private to the user.
    auto created = LWLogFile::logFileWithLogFolderCreateFolder("New/Deeper", true);
    EXPECT_TRUE(created->isEnabled());
    ASSERT_EQ(
        ::stat(QFile::encodeName(state.path() + "/Quillmate/New/Deeper").constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(LWLogFile, SymbolicLinksStandForFoldersAndFilesDisable) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    ScopedEnv env("XDG_STATE_HOME", state.path().toUtf8());
    ASSERT_TRUE(QDir().mkpath(state.path() + "/Quillmate"));
    ASSERT_TRUE(QDir().mkpath(state.path() + "/elsewhere"));

    ASSERT_TRUE(QFile::link(state.path() + "/elsewhere", state.path() + "/Quillmate/Linked"));
    auto linked = LWLogFile::logFileWithLogFolderCreateFolder("Linked", false);
    ASSERT_TRUE(linked->isEnabled());
    EXPECT_EQ(QFileInfo(linked->path()).absolutePath(),
              QFileInfo(state.path() + "/elsewhere").canonicalFilePath());

    QFile plain(state.path() + "/Quillmate/Plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(LWLogFile::logFileWithLogFolderCreateFolder("Plain", true)->isEnabled());

    ASSERT_TRUE(QFile::link(state.path() + "/missing", state.path() + "/Quillmate/Dangling"));
    EXPECT_FALSE(LWLogFile::logFileWithLogFolderCreateFolder("Dangling", true)->isEnabled());
    EXPECT_TRUE(LWLogFile::resolvedAlias(state.path() + "/Quillmate/Dangling").isNull());
}
