#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/system/LWLoginPrefs.h"

namespace {

// Every test works in its own XDG_CONFIG_HOME.
class LoginItemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        autostart = home.path() + QStringLiteral("/autostart");
    }
    void TearDown() override {
        if (saved.isNull()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", saved);
        }
    }

    QStringList files() const {
        return QDir(autostart).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    }
    QString programs() const {
        QStringList paths;
        for (const QString& file : files()) {
            QFile f(autostart + QLatin1Char('/') + file);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (line.startsWith("X-Quillmate-Path=")) {
                    paths << QString::fromUtf8(line.mid(17));
                }
            }
        }
        return paths.join(QLatin1Char(','));
    }
    void writeForeign(const QString& name, const QString& exec) {
        QDir().mkpath(autostart);
        QFile f(autostart + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Other\nExec=%1\n")
                    .arg(exec)
                    .toUtf8());
    }

    QTemporaryDir home;
    QByteArray saved;
    QString autostart;
    const QString name = QStringLiteral("Quillmate");
    const QString own = QStringLiteral("/opt/new/quillmate");
    const QString older = QStringLiteral("/opt/old/quillmate");
};

TEST_F(LoginItemTest, AddsOnceAndRemovesItsOwnItem) {
    EXPECT_EQ(LWLoginPrefs::autostartDirectory(), autostart);
    LWLoginPrefs::updateLoginItemsForPath(true, name, own);
    LWLoginPrefs::updateLoginItemsForPath(true, name, own);
    EXPECT_EQ(files(), QStringList{"quillmate-login-item-1.desktop"});
    EXPECT_EQ(LWLoginPrefs::findAppInLoginItems(name), own);

    QFile entry(autostart + QStringLiteral("/quillmate-login-item-1.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/new/quillmate\"\n"));
    EXPECT_TRUE(text.contains("\nX-Quillmate-Login-Item=true\n"));

    LWLoginPrefs::updateLoginItemsForPath(false, name, own);
    EXPECT_TRUE(files().isEmpty());
    EXPECT_FALSE(LWLoginPrefs::findAppInLoginItems(name).has_value());
    // Nothing to remove: nothing changes.
    LWLoginPrefs::updateLoginItemsForPath(false, name, own);
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(LoginItemTest, OlderCopyIsReplacedByTheRunningOne) {
    LWLoginPrefs::addAppAsLoginItem(older);
    LWLoginPrefs::updateLoginItemsForPath(true, name, own);
    EXPECT_EQ(programs(), own);
}

TEST_F(LoginItemTest, RunningCopyFirstKeepsALaterCopyAndRemovesOnlyItself) {
    LWLoginPrefs::addAppAsLoginItem(own);
    LWLoginPrefs::addAppAsLoginItem(QStringLiteral("/opt/other/QuillmateBeta"));
    LWLoginPrefs::updateLoginItemsForPath(true, name, own);
    EXPECT_EQ(programs(), own + QStringLiteral(",/opt/other/QuillmateBeta"));
    LWLoginPrefs::updateLoginItemsForPath(false, name, own);
    EXPECT_EQ(programs(), QStringLiteral("/opt/other/QuillmateBeta"));
}

TEST_F(LoginItemTest, FilesOfOthersAreNeverTouched) {
    // Under a name ours would take, and under a name that begins with ours.
    writeForeign(QStringLiteral("quillmate-login-item-1.desktop"),
                 QStringLiteral("/opt/old/quillmate"));
    writeForeign(QStringLiteral("Quillmate.desktop"), QStringLiteral("quillmate --other"));
    LWLoginPrefs::updateLoginItemsForPath(true, name, own);
    EXPECT_EQ(files(), (QStringList{"Quillmate.desktop", "quillmate-login-item-1.desktop",
                                    "quillmate-login-item-2.desktop"}));
    EXPECT_EQ(programs(), own);
    LWLoginPrefs::deleteAppFromLoginItem(QStringLiteral("/opt/old/quillmate"));
    LWLoginPrefs::updateLoginItemsForPath(false, name, own);
    EXPECT_EQ(files(), (QStringList{"Quillmate.desktop", "quillmate-login-item-1.desktop"}));
}

TEST_F(LoginItemTest, ExecIsQuotedAndEscapedForTheDesktopEntryFormat) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/quillmate", R"("/usr/bin/quillmate")"},
        {"/home/a b/quillmate", R"("/home/a b/quillmate")"},
        {"/x/$HOME/`id`/q", R"("/x/\\$HOME/\\`id\\`/q")"},
        {"/x/\"q\"", R"("/x/\\"q\\"")"},
        {"/x/back\\slash", R"("/x/back\\\\slash")"},
        {"/x/100%/q", R"("/x/100%%/q")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LWLoginPrefs::execValueForPath(QString::fromUtf8(c.path)), c.exec) << c.path;
    }
    // The path itself survives the round trip through the file.
    const QString odd = QStringLiteral("/opt/we ird/\"quill\\mate$");
    LWLoginPrefs::addAppAsLoginItem(odd);
    EXPECT_EQ(LWLoginPrefs::findAppInLoginItems(QStringLiteral("\"quill")), odd);
    LWLoginPrefs::deleteAppFromLoginItem(odd);
    EXPECT_TRUE(files().isEmpty());
}

}  // namespace
