#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FoundationTestSupport.h"
#include "foundation/LWDirWatcher.h"

using foundation_test::LogCapture;
using foundation_test::processEventsFor;
using foundation_test::processEventsUntil;

namespace {

class RecordingDirObserver : public LWDirectoryObserver {
  public:
    void directoryChanged(const QString& path) override { paths.append(path); }
    QStringList paths;
};

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

}  // namespace

TEST(LWDirWatcher, ChangesBetweenTwoPassesGiveOneNotification) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto watcher = LWDirWatcher::watcher();
    RecordingDirObserver observer;
    watcher->addObserver(&observer);
    ASSERT_TRUE(watcher->addDirectory(folder.path()));
    EXPECT_TRUE(watcher->isWatchingDirectory(folder.path()));

    touch(folder.path() + "/a");
    QFile::remove(folder.path() + "/a");
    touch(folder.path() + "/b");
    ASSERT_TRUE(processEventsUntil([&] { return !observer.paths.isEmpty(); }));
    processEventsFor(50);
    EXPECT_EQ(observer.paths, QStringList{folder.path()});

    // Writing inside an existing file is no change of the folder.
    {
        QFile file(folder.path() + "/b");
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    }
    processEventsFor(50);
    EXPECT_EQ(observer.paths.size(), 1);

    // A rename is.
    ASSERT_TRUE(QFile::rename(folder.path() + "/b", folder.path() + "/c"));
    ASSERT_TRUE(processEventsUntil([&] { return observer.paths.size() == 2; }));
}

TEST(LWDirWatcher, TwoWatchersOfOnePathBothPostToTheirOwnObservers) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto first = LWDirWatcher::watcher();
    auto second = LWDirWatcher::watcher();
    RecordingDirObserver firstObserver;
    RecordingDirObserver secondObserver;
    RecordingDirObserver sharedObserver;
    first->addObserver(&firstObserver);
    second->addObserver(&secondObserver);
    LWDirWatcher::sharedWatcher().addObserver(&sharedObserver);

    LogCapture capture;
    ASSERT_TRUE(first->addDirectory(folder.path()));
    ASSERT_TRUE(first->addDirectory(folder.path()));
    EXPECT_TRUE(capture.contains("LWDirWatcher already watches " + folder.path()));
    ASSERT_TRUE(second->addDirectory(folder.path()));

    touch(folder.path() + "/new");
    ASSERT_TRUE(processEventsUntil(
        [&] { return !firstObserver.paths.isEmpty() && !secondObserver.paths.isEmpty(); }));
    processEventsFor(30);
    EXPECT_EQ(firstObserver.paths.size(), 1);
    EXPECT_EQ(secondObserver.paths.size(), 1);
    EXPECT_TRUE(sharedObserver.paths.isEmpty());

    // One watcher letting go leaves the other watching.
    first->removeDirectory(folder.path());
    EXPECT_FALSE(first->isWatchingDirectory(folder.path()));
    touch(folder.path() + "/newer");
    ASSERT_TRUE(processEventsUntil([&] { return secondObserver.paths.size() == 2; }));
    processEventsFor(30);
    EXPECT_EQ(firstObserver.paths.size(), 1);

    // A destroyed watcher stops watching and posts nothing more.
    second.reset();
    touch(folder.path() + "/newest");
    processEventsFor(50);
    EXPECT_EQ(secondObserver.paths.size(), 2);
    LWDirWatcher::sharedWatcher().removeObserver(&sharedObserver);
}

TEST(LWDirWatcher, DeletedFolderNotifiesOnce) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString path = base.path() + "/watched";
    ASSERT_TRUE(QDir().mkdir(path));
    touch(path + "/inside");
    auto watcher = LWDirWatcher::watcher();
    RecordingDirObserver observer;
    watcher->addObserver(&observer);
    ASSERT_TRUE(watcher->addDirectory(path));

    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(processEventsUntil([&] { return !observer.paths.isEmpty(); }));
    processEventsFor(50);
    EXPECT_EQ(observer.paths, QStringList{path});

    // A folder made again under the same name is another folder: not watched
    // until added again. Removing the old one is quiet and consistent.
    ASSERT_TRUE(QDir().mkdir(path));
    touch(path + "/again");
    processEventsFor(50);
    EXPECT_EQ(observer.paths.size(), 1);
    LogCapture capture;
    watcher->removeDirectory(path);
    EXPECT_FALSE(capture.contains("could not stop watching"));
    ASSERT_TRUE(watcher->addDirectory(path));
    touch(path + "/third");
    ASSERT_TRUE(processEventsUntil([&] { return observer.paths.size() == 2; }));
}

TEST(LWDirWatcher, FailuresAreLoggedAndChangeNothing) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    auto watcher = LWDirWatcher::watcher();
    LogCapture capture;
    EXPECT_FALSE(watcher->addDirectory(base.path() + "/missing"));
    EXPECT_TRUE(capture.contains("LWDirWatcher could not open " + base.path() +
                                 "/missing for watching (error 2/No such file or directory)"));
    EXPECT_FALSE(watcher->isWatchingDirectory(base.path() + "/missing"));

    touch(base.path() + "/file");
    EXPECT_FALSE(watcher->addDirectory(base.path() + "/file"));  // not a folder

    watcher->removeDirectory(base.path());
    EXPECT_TRUE(capture.contains("LWDirWatcher does not watch " + base.path()));
}

TEST(LWDirWatcher, UnhandledChangeIsLogged) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto watcher = LWDirWatcher::watcher();
    LWDirectoryObserver plain;
    watcher->addObserver(&plain);
    LogCapture capture;
    watcher->postNotificationForDirectory(folder.path());
    EXPECT_TRUE(capture.contains("*** unhandled directory change (" + folder.path() +
                                 ") in LWDirectoryObserver"));
}
