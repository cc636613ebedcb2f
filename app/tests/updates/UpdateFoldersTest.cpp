// The private update folders and the removal of old ones: only our own
// folders (prefix, owner, marker, no links) whose version is installed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "updates/UpdateFolders.h"

using namespace updates;

namespace {

void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace

TEST(UpdateFolders, FreshFolderIsPrivateAndMarked) {
    QTemporaryDir home;
    const QString base = home.filePath(QStringLiteral("cache/Quillmate/updates"));
    const QString folder = createUpdateFolder(base, QStringLiteral("9.2"));
    ASSERT_FALSE(folder.isEmpty());
    struct stat st{};
    ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QString version;
    EXPECT_TRUE(isOwnUpdateFolder(folder, &version));
    EXPECT_EQ(version, QStringLiteral("9.2"));
    // A base folder that is a link is refused.
    const QString linked = home.filePath(QStringLiteral("linked"));
    ASSERT_EQ(symlink(QFile::encodeName(base).constData(), QFile::encodeName(linked).constData()), 0);
    QString error;
    EXPECT_TRUE(createUpdateFolder(linked, QStringLiteral("9.2"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(UpdateFolders, RelicRemovalSparesWhatIsNotOurs) {
    QTemporaryDir home;
    const QString base = home.filePath(QStringLiteral("updates"));
    const QString installed = createUpdateFolder(base, QStringLiteral("9.1"));
    const QString current = createUpdateFolder(base, QStringLiteral("9.2"));
    const QString newer = createUpdateFolder(base, QStringLiteral("9.3"));
    writeFile(installed + QStringLiteral("/quillmate_9.1_amd64.deb"), "pkg");

    // A look-alike folder without a marker, one of another owner, and a link
    // to a folder outside that must survive with its contents.
    const QString unmarked = base + QStringLiteral("/quillmate-update-unmarked");
    ASSERT_TRUE(QDir().mkpath(unmarked));
    const QString foreign = createUpdateFolder(base, QStringLiteral("9.0"));
    const bool canChown = geteuid() == 0;
    if (canChown) {
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }
    const QString outside = home.filePath(QStringLiteral("precious"));
    ASSERT_TRUE(QDir().mkpath(outside));
    writeFile(outside + QStringLiteral("/.quillmate-update"), "1.0\n");
    writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    const QString link = base + QStringLiteral("/quillmate-update-link");
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
    // A marker that is a link is not a marker.
    const QString fakeMarker = base + QStringLiteral("/quillmate-update-fakemarker");
    ASSERT_TRUE(QDir().mkpath(fakeMarker));
    ASSERT_EQ(symlink(QFile::encodeName(outside + QStringLiteral("/.quillmate-update")).constData(),
                      QFile::encodeName(fakeMarker + QStringLiteral("/.quillmate-update")).constData()),
              0);

    const int removed = removeInstallationRelics(base, QStringLiteral("9.2"));
    EXPECT_EQ(removed, canChown ? 2 : 3);
    EXPECT_FALSE(QFileInfo::exists(installed));
    EXPECT_FALSE(QFileInfo::exists(current));
    EXPECT_TRUE(QFileInfo::exists(newer)) << "a newer version still waits to be installed";
    EXPECT_TRUE(QFileInfo::exists(unmarked));
    if (canChown) {
        EXPECT_TRUE(QFileInfo::exists(foreign)) << "another owner's folder";
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    EXPECT_TRUE(QFileInfo::exists(fakeMarker));
}
