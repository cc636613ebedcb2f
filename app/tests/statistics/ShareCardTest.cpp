#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include "common/ScopedEnv.h"
#include "windows/statistics/ShareCard.h"
#include "windows/statistics/TabFigures.h"

namespace statistics {
namespace {

QColor pixelAt(const QImage& image, double x, double y) {
    return image.pixelColor(int(x * shareCardScale), int(y * shareCardScale));
}

QuillmateStats firings(std::int64_t exp, std::int64_t corr) {
    QuillmateStats stats = makeSampleStats(DebugPreset::medium);
    stats.expCount = exp;
    stats.corrCount = corr;
    return stats;
}

void expectColour(const QColor& actual, double r, double g, double b, double tolerance = 0.03) {
    EXPECT_NEAR(actual.redF(), r, tolerance);
    EXPECT_NEAR(actual.greenF(), g, tolerance);
    EXPECT_NEAR(actual.blueF(), b, tolerance);
}

TEST(ShareCard, RendersTheCardWithTransparentCornersAndItsGradient) {
    const QImage image = renderShareCard(makeSampleStats(DebugPreset::high));
    ASSERT_EQ(image.size(), QSize(2080, 1600));
    EXPECT_EQ(image.devicePixelRatio(), 4.0);
    for (const QPoint corner : {QPoint(0, 0), QPoint(2079, 0), QPoint(0, 1599), QPoint(2079, 1599)}) {
        EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
    }
    EXPECT_EQ(pixelAt(image, 260, 200).alpha(), 255);
    EXPECT_EQ(pixelAt(image, 10, 200).alpha(), 255);
    // Near the top-leading corner: the first stop; nearer the far corner, the
    // way from the second to the third.
    expectColour(pixelAt(image, 12, 12), 0, 0.08 + 0.0256 * 2 * 0.10, 0.22 + 0.0256 * 2 * 0.26);
    const double t = (505.0 * 520 + 300.0 * 400) / (520.0 * 520 + 400.0 * 400);
    const double f = (t - 0.5) / 0.5;
    expectColour(pixelAt(image, 505, 300), 0, 0.18 + f * 0.22, 0.48 + f * 0.37);
}

TEST(ShareCard, SplitBarSegmentsFollowTheFirings) {
    const QRectF bar = shareCardSplitBarRect();
    const double y = bar.center().y();
    const double quarter = bar.left() + bar.width() * 0.25;
    const double threeQuarters = bar.left() + bar.width() * 0.75;
    const QColor expansion = QColor::fromRgbF(0.40f, 0.65f, 1.0f);
    const QColor correction = QColor::fromRgbF(0.40f, 0.85f, 0.75f);

    const QImage none = renderShareCard(firings(0, 0));
    expectColour(pixelAt(none, quarter, y), expansion.redF(), expansion.greenF(), expansion.blueF());
    expectColour(pixelAt(none, threeQuarters, y), correction.redF(), correction.greenF(), correction.blueF());

    const QImage onlyCorrections = renderShareCard(firings(0, 7));
    expectColour(pixelAt(onlyCorrections, quarter, y), correction.redF(), correction.greenF(), correction.blueF());
    expectColour(pixelAt(onlyCorrections, bar.left() + 1.5, y), correction.redF(), correction.greenF(),
                 correction.blueF(), 0.12);
}

TEST(ShareCard, SavingWritesThePictureAndOpensItOnlyOnSuccess) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("card.png");
    QList<QUrl> opened;
    QStringList failures;
    ShareCardServices services;
    services.chooseSavePath = [&path](QWidget*, const QString& proposed) {
        EXPECT_TRUE(proposed.endsWith("/MyQuillmateStats.png"));
        return path;
    };
    services.openFile = [&opened](const QUrl& url) { opened.append(url); };
    services.reportFailure = [&failures](QWidget*, const QString& message) { failures.append(message); };

    EXPECT_TRUE(saveShareCard(nullptr, makeSampleStats(DebugPreset::low), services));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toLocalFile(), path);
    QImage written(path);
    EXPECT_EQ(written.size(), QSize(2080, 1600));
    EXPECT_TRUE(failures.isEmpty());

    if (geteuid() != 0) {
        const QString locked = folder.filePath("locked");
        ASSERT_TRUE(QDir().mkpath(locked));
        ASSERT_EQ(chmod(locked.toLocal8Bit().constData(), 0555), 0);
        services.chooseSavePath = [&locked](QWidget*, const QString&) { return locked + "/card.png"; };
        EXPECT_FALSE(saveShareCard(nullptr, makeSampleStats(DebugPreset::low), services));
        EXPECT_EQ(failures.size(), 1);
        EXPECT_EQ(opened.size(), 1);
        EXPECT_FALSE(QFile::exists(locked + "/card.png"));
        chmod(locked.toLocal8Bit().constData(), 0755);
    }
    // A path that cannot be written whoever runs the test.
    services.chooseSavePath = [&path](QWidget*, const QString&) { return path + "/inside-a-file/card.png"; };
    EXPECT_FALSE(saveShareCard(nullptr, makeSampleStats(DebugPreset::low), services));
    EXPECT_FALSE(failures.isEmpty());
    EXPECT_EQ(opened.size(), 1);

    // Cancelling the dialog writes and opens nothing.
    const qsizetype reported = failures.size();
    services.chooseSavePath = [](QWidget*, const QString&) { return QString(); };
    EXPECT_FALSE(saveShareCard(nullptr, makeSampleStats(DebugPreset::low), services));
    EXPECT_EQ(failures.size(), reported);
    EXPECT_EQ(opened.size(), 1);
}

TEST(ShareCard, TheSavedPictureOpensInAViewerOfItsOwn) {
    // A stand-in for the desktop's opener that says where it runs: its
    // parent and where its output goes, and prints on standard error.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString report = folder.filePath("opened.txt");
    QFile opener(folder.filePath("xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\n"
                 "echo 'the viewer talks' >&2\n"
                 "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                 "printf '%s\\n' \"$PPID\" \"$out\" \"$err\" \"$1\" > \"$0.tmp\"\n"
                 "mv \"$0.tmp\" \"" + report.toUtf8() + "\"\n");
    opener.close();
    ASSERT_TRUE(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const app_test::ScopedEnv path("PATH", folder.path().toUtf8() + ":" + qgetenv("PATH"));

    const QString card = folder.filePath("card.png");
    ShareCardServices::defaults().openFile(QUrl::fromLocalFile(card));
    QDeadlineTimer deadline(10000);
    while (!QFile::exists(report) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    QFile said(report);
    ASSERT_TRUE(said.open(QIODevice::ReadOnly)) << "the opener did not run";
    const QStringList lines = QString::fromUtf8(said.readAll()).split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_NE(lines[0].toLongLong(), qint64(getpid())) << "the viewer is not our child";
    EXPECT_EQ(lines[1].toStdString(), "/dev/null");
    EXPECT_EQ(lines[2].toStdString(), "/dev/null") << "its standard error is not ours";
    EXPECT_EQ(lines[3].toStdString(), card.toStdString());
}

}  // namespace
}  // namespace statistics
