#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/LogCapture.h"
#include "foundation/QMPaths.h"
#include "foundation/LWDefaults.h"
#include "foundation/SupportFolders.h"
#include "model/storage/AssetsFolder.h"

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

TEST(SupportFoldersTest, SupportFolderFollowsXdgAndSubfoldersStayInside) {
    EXPECT_EQ(LWAppSupport::supportFolderPathWithoutCreating(), QMPaths::dataDirectory());
    const QString support = LWAppSupport::supportFolderPath();
    EXPECT_TRUE(QFileInfo(support).isDir());
    const QString inner = LWAppSupport::makeSupportSubfolder(QStringLiteral("Counts/2026"));
    EXPECT_EQ(inner, support + QStringLiteral("/Counts/2026"));
    EXPECT_TRUE(QFileInfo(inner).isDir());
    EXPECT_TRUE(LWAppSupport::makeSupportSubfolder(QStringLiteral("a/../../escape")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/../escape")));
}

// An item in the way of a folder is the user's: it moves aside, never away.
TEST(SupportFoldersTest, ItemInTheWayIsMovedAsideNotDeleted) {
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Assets"));
    writeFile(path, "precious");
    app_test::LogCapture log(Logger::Warning);
    bool ok = false;
    EXPECT_EQ(LWAppSupport::createDirectoryIfMissing(path, &ok), path);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(QFileInfo(path).isDir());
    QFile aside(path + QStringLiteral(" (moved aside)"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("precious"));
    EXPECT_TRUE(log.contains(QStringLiteral("moved to")));

    // A second item in the way gets a numbered name.
    const QString other = root.filePath(QStringLiteral("Other"));
    writeFile(other, "one");
    writeFile(other + QStringLiteral(" (moved aside)"), "older");
    LWAppSupport::createDirectoryIfMissing(other);
    EXPECT_TRUE(QFileInfo(other).isDir());
    EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral(" (moved aside 2)")));

    // A link to a folder is followed; the folder itself is answered as is.
    const QString target = root.filePath(QStringLiteral("Real"));
    ASSERT_TRUE(QDir().mkdir(target));
    const QString link = root.filePath(QStringLiteral("Alias"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(LWAppSupport::createDirectoryIfMissing(link), QFileInfo(target).canonicalFilePath());
    EXPECT_EQ(LWAppSupport::createDirectoryIfMissing(target), target);
    EXPECT_EQ(LWAppSupport::resolvedAlias(target), target);
}

TEST(SupportFoldersTest, PreferencesFromTheUserFolderThenTheMachineFolder) {
    QTemporaryDir machine;
    LWAppSupport::setMachineWideFolderPathForTesting(machine.path());
    const QString support = LWAppSupport::supportFolderPath();
    writeFile(support + QStringLiteral("/Settings.plist"),
              "{ SetsFolder = \"/home/me/Sets\"; }");
    writeFile(machine.filePath(QStringLiteral("Settings.plist")),
              "{ SetsFolder = \"/srv/Sets\"; Extra = \"machine\"; }");
    EXPECT_EQ(LWAppSupport::objectForKeyInPreferences(QStringLiteral("SetsFolder"),
                                                      QStringLiteral("Settings.plist"))
                  .toString(),
              QStringLiteral("/home/me/Sets"));
    EXPECT_EQ(LWAppSupport::objectForKeyInPreferences(QStringLiteral("Extra"),
                                                      QStringLiteral("Settings.plist"))
                  .toString(),
              QStringLiteral("machine"));
    EXPECT_FALSE(LWAppSupport::objectForKeyInPreferences(QStringLiteral("Missing"),
                                                         QStringLiteral("Settings.plist"))
                     .isValid());
    writeFile(support + QStringLiteral("/List.plist"), "( a, b )");
    EXPECT_FALSE(LWAppSupport::objectForKeyInSupportPreferencesFile(
                     QStringLiteral("a"), support + QStringLiteral("/List.plist"))
                     .isValid());
    EXPECT_FALSE(LWAppSupport::objectForKeyInSupportPreferencesFile(QStringLiteral("a"), support)
                     .isValid());
    LWAppSupport::setMachineWideFolderPathForTesting(QString());
    EXPECT_EQ(LWAppSupport::machineWideFolderPath(), QStringLiteral("/usr/share/Quillmate"));
}

TEST(AssetsFolderTest, ChosenDefaultAndIncludableItems) {
    AssetsFolder::forgetCachedPath();
    LWDefaults::userDefaults().setStringForKey(QStringLiteral("/no/such/folder"),
                                               QStringLiteral("IncludesFolder"));
    const QString assets = AssetsFolder::includesFolderPath();
    EXPECT_EQ(assets, LWAppSupport::supportFolderPath() + QStringLiteral("/Assets"));
    EXPECT_TRUE(QFileInfo(assets).isDir());
    EXPECT_EQ(LWDefaults::userDefaults().stringForKey(QStringLiteral("IncludesFolder")), assets);

    QTemporaryDir other;
    QTemporaryDir file;
    const QString notAFolder = file.filePath(QStringLiteral("a.txt"));
    writeFile(notAFolder, "x");
    app_test::LogCapture log;
    AssetsFolder::setIncludesFolderPath(notAFolder);
    EXPECT_EQ(AssetsFolder::includesFolderPath(), assets);
    EXPECT_TRUE(log.contains(QStringLiteral("No directory at")));
    AssetsFolder::setIncludesFolderPath(other.path());
    EXPECT_EQ(AssetsFolder::includesFolderPath(), other.path());

    EXPECT_TRUE(AssetsFolder::isInCloudStorageFolder(QStringLiteral("/home/me/dropbox/x")));
    EXPECT_TRUE(AssetsFolder::isInCloudStorageFolder(QStringLiteral("/home/me/CloudStorage/x")));
    EXPECT_FALSE(AssetsFolder::isInCloudStorageFolder(QStringLiteral("/home/me/MyDropboxFiles/x")));

    EXPECT_EQ(AssetsFolder::longestIncludableItem(), 0);
    AssetsFolder::setIncludableItemsPaths({{QStringLiteral("a.txt"), QStringLiteral("/f/a.txt")},
                                           {QStringLiteral("folder/b.png"), QStringLiteral("/f/b.png")},
                                           {QStringLiteral("*/c.sh"), QStringLiteral("/f/deep/c.sh")}});
    EXPECT_EQ(AssetsFolder::longestIncludableItem(), 12);
    EXPECT_EQ(AssetsFolder::includablePathForItem(QStringLiteral("a.txt")), QStringLiteral("/f/a.txt"));
    EXPECT_EQ(AssetsFolder::includablePathForItem(QStringLiteral("x/y/c.sh")),
              QStringLiteral("/f/deep/c.sh"));
    EXPECT_TRUE(AssetsFolder::includablePathForItem(QStringLiteral("missing")).isEmpty());
    AssetsFolder::Services services;
    services.isFunctionOrScriptLanguage = [](const QString& name) {
        return name == QLatin1String("python");
    };
    AssetsFolder::setServices(services);
    EXPECT_EQ(AssetsFolder::includablePathForItem(QStringLiteral("python")), QStringLiteral("python"));
    AssetsFolder::setServices({});
    AssetsFolder::forgetCachedPath();
}
