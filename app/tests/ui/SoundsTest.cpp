#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>

#include <unistd.h>

#include "common/LogCapture.h"
#include "foundation/Logger.h"
#include "foundation/sound/SoundExtensions.h"
#include "foundation/sound/SoundPlayer.h"
#include "platform/sim/FakeClock.h"

using namespace std::chrono_literals;

namespace {

// Records what would play; completes sounds when the test says so.
class SimulatedPlayer : public SoundPlayer {
  public:
    bool playFile(const QString& path, double volume, Completion completion) override {
        played << QFileInfo(path).fileName() + "@" + QString::number(volume);
        pending.append(std::move(completion));
        return QFileInfo(path).isFile();
    }
    bool playNamed(const QString& name, double) override {
        played << "named:" + name;
        return true;
    }
    bool hasNamedSound(const QString& name) const override { return known.contains(name); }
    void cancel(const QString& path) override { cancelled << QFileInfo(path).fileName(); }
    void completeAll() {
        auto all = std::move(pending);
        for (auto& completion : all) {
            if (completion)
                completion();
        }
    }

    QStringList played;
    QStringList cancelled;
    QStringList known;
    QList<Completion> pending;
};

void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class SoundsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        player = std::make_shared<SimulatedPlayer>();
        setSoundPlayer(player);
        QMUtilitiesSounds::resetCaches();
        SoundExtensions::resetSoundDate();
        appFolder = root.filePath("app");
        SoundExtensions::setApplicationSoundFolder(appFolder);
        qputenv("XDG_DATA_DIRS",
                root.filePath("local").toUtf8() + ":" + root.filePath("usr").toUtf8());
        qputenv("XDG_DATA_HOME", root.filePath("home").toUtf8());
        touch(appFolder + "/Pop.aiff");
        touch(appFolder + "/Up.wav");
        touch(appFolder + "/Down.wav");
        touch(appFolder + "/SoundOfSilence.aiff");
        touch(appFolder + "/Notes.txt");
        touch(root.filePath("usr/sounds/freedesktop/stereo/bell.oga"));
        touch(root.filePath("usr/sounds/freedesktop/stereo/Pop.ogg"));
        touch(root.filePath("local/sounds/bell.ogg"));
        touch(root.filePath("home/sounds/mine.wav"));
    }
    void TearDown() override {
        setSoundPlayer(nullptr);
        qunsetenv("XDG_DATA_DIRS");
        qunsetenv("XDG_DATA_HOME");
    }

    QTemporaryDir root;
    QString appFolder;
    std::shared_ptr<SimulatedPlayer> player;
    platform::sim::FakeClock clock;
};

}  // namespace

TEST_F(SoundsTest, FilesNamesAndPrecedence) {
    struct Ext {
        const char* name;
        bool sound;
    };
    for (const Ext& e :
         {Ext{"a.AIFF", true}, Ext{"a.Aiff", false}, Ext{"a.m4a", true}, Ext{"a.M4A", false},
          Ext{"a.oga", true}, Ext{"a.ogg", true}, Ext{"a.txt", false}, Ext{"oga", false}}) {
        EXPECT_EQ(SoundExtensions::isSoundFileAtPath(QString::fromLatin1(e.name)), e.sound)
            << e.name;
    }
    EXPECT_EQ(SoundExtensions::applicationSounds(), QStringList({"Down", "Pop", "Up"}));
    EXPECT_EQ(SoundExtensions::systemSounds(), QStringList({"Pop", "bell", "mine"}));
    // The application's file wins; among system folders the system theme first.
    EXPECT_EQ(QFileInfo(SoundExtensions::pathOfSound("Pop")).fileName(),
              QStringLiteral("Pop.aiff"));
    EXPECT_TRUE(SoundExtensions::pathOfSound("bell").endsWith(
        QLatin1String("usr/sounds/freedesktop/stereo/bell.oga")));
    EXPECT_TRUE(SoundExtensions::pathOfSound("nothing").isEmpty());

    QComboBox popUp;
    QMUtilitiesSounds::setupSoundPopUp(popUp);
    QStringList items;
    for (int i = 0; i < popUp.count(); ++i) {
        items << popUp.itemText(i);
    }
    EXPECT_EQ(items, QStringList({"Pop", "", "Pop", "bell", "mine"}));  // "" is the separator
}

TEST_F(SoundsTest, PlayingCachingAndCleanUp) {
    QMUtilitiesSounds::playSoundInBackground("Pop", clock);
    EXPECT_EQ(player->played, QStringList({"Pop.aiff@1"}));
    EXPECT_EQ(LWAlertSound::playingSoundCount(), 1);
    // Again while it plays: the running sound is disposed of first.
    QMUtilitiesSounds::playSoundInBackground("Pop", clock);
    EXPECT_EQ(player->cancelled, QStringList({"Pop.aiff"}));
    player->completeAll();
    LWAlertSound::cleanUpPlayingSounds();
    EXPECT_EQ(LWAlertSound::playingSoundCount(), 0);

    // No file: the desktop's named sound, when it knows one.
    player->known = {"dialog-error"};
    QMUtilitiesSounds::playSoundInBackground("dialog-error", clock);
    QMUtilitiesSounds::playSoundInBackground("unknown", clock);
    EXPECT_EQ(player->played.last(), QStringLiteral("named:dialog-error"));

    player->played.clear();
    QMUtilitiesSounds::playSoundInBackgroundIfNotDND("Pop", true, true, clock);
    EXPECT_TRUE(player->played.isEmpty());
    QMUtilitiesSounds::playSoundInBackgroundIfNotDND("Pop", false, true, clock);
    QMUtilitiesSounds::playSoundInBackgroundIfNotDND("Pop", true, false, clock);
    EXPECT_EQ(player->played.size(), 2);

    EXPECT_EQ(LWAlertSound(QString()).description(), QStringLiteral("LWAlertSound (silent)"));
    EXPECT_EQ(LWAlertSound(appFolder + "/Pop.aiff").description(),
              QStringLiteral("LWAlertSound \"Pop\""));
}

TEST_F(SoundsTest, SilentSoundAndVolume) {
    EXPECT_TRUE(SoundExtensions::prepareForSound(clock));
    clock.advance(10s);
    EXPECT_FALSE(SoundExtensions::prepareForSound(clock));  // 10 s later: once only
    clock.advance(20s);
    QMUtilitiesSounds::playSoundInBackground("Pop", clock);  // a sound resets the wait
    clock.advance(20s);
    EXPECT_FALSE(SoundExtensions::prepareForSound(clock));
    clock.advance(6s);
    EXPECT_TRUE(SoundExtensions::prepareForSound(clock));
    EXPECT_EQ(player->played.count("SoundOfSilence.aiff@0.01"), 2);

    EXPECT_NEAR(SoundExtensions::alertVolume(0.5), 0.304, 0.001);
    EXPECT_EQ(SoundExtensions::alertVolume(0.35), 0.0);
    EXPECT_EQ(SoundExtensions::alertVolume(1.0), 1.0);
    EXPECT_EQ(SoundExtensions::alertVolume(std::nullopt), 1.0);
}

TEST_F(SoundsTest, TheApplicationShipsItsOwnUpDownAndSilentSounds) {
    // Beside the tests' data folder, which need not exist itself.
    const QString shipped =
        QDir::cleanPath(QStringLiteral(QM_APP_TEST_DATA_DIR "/../../resources/sounds"));
    SoundExtensions::setApplicationSoundFolder(shipped);
    EXPECT_EQ(SoundExtensions::applicationSounds(), (QStringList{"Down", "Up"}));
    for (const char* name : {"Up", "Down", "SoundOfSilence"}) {
        SCOPED_TRACE(name);
        const QString path = SoundExtensions::pathOfSound(QString::fromLatin1(name));
        ASSERT_TRUE(path.startsWith(QDir(shipped).canonicalPath()) || path.startsWith(shipped))
            << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray header = file.read(44);
        ASSERT_EQ(header.size(), 44);
        // Small PCM WAV files: RIFF/WAVE, format 1, mono, 16 bits, under 1 s.
        EXPECT_EQ(header.left(4), "RIFF");
        EXPECT_EQ(header.mid(8, 4), "WAVE");
        const auto u16 = [&header](int at) {
            return int(quint8(header[at])) | int(quint8(header[at + 1])) << 8;
        };
        const auto u32 = [&header, &u16](int at) { return u16(at) | u16(at + 2) << 16; };
        EXPECT_EQ(u16(20), 1);
        EXPECT_EQ(u16(22), 1);
        EXPECT_EQ(u16(34), 16);
        const int rate = u32(24);
        const int bytes = u32(40);
        ASSERT_GT(rate, 0);
        EXPECT_GT(bytes, 0);
        EXPECT_LE(double(bytes) / (2.0 * rate), 1.0);
    }
    // The silent one is silent; the others are not.
    QFile silent(SoundExtensions::pathOfSound("SoundOfSilence"));
    ASSERT_TRUE(silent.open(QIODevice::ReadOnly));
    const QByteArray samples = silent.readAll().mid(44);
    EXPECT_EQ(samples.count('\0'), samples.size());
    QFile up(SoundExtensions::pathOfSound("Up"));
    ASSERT_TRUE(up.open(QIODevice::ReadOnly));
    EXPECT_LT(up.readAll().mid(44).count('\0'), 9744 - 44);
    QMUtilitiesSounds::playSoundInBackground("Up", clock);
    EXPECT_EQ(player->played.back().section('@', 0, 0), "Up.wav");
}

// The real player on a machine without a sound device: the device layer's
// own complaints stay off standard error, and the program says once that
// sounds are off. With a device that answers, nothing is said at all.
TEST(RealSoundPlayer, KeepsTheDeviceLayersMessagesOutAndSaysOnceThatSoundsAreOff) {
    const QString sound =
        QDir::cleanPath(QStringLiteral(QM_APP_TEST_DATA_DIR "/../../resources/sounds/Up.wav"));
    ASSERT_TRUE(QFileInfo(sound).isFile()) << sound.toStdString();
    setSoundPlayer(nullptr);
    QTemporaryFile errors;
    ASSERT_TRUE(errors.open());
    std::fflush(stderr);
    const int kept = ::dup(STDERR_FILENO);
    ASSERT_GE(kept, 0);
    ::dup2(errors.handle(), STDERR_FILENO);
    int refused = 0;
    QStringList said;
    {
        app_test::LogCapture log(Logger::Warning);
        for (int round = 0; round < 3; ++round) {
            refused += soundPlayer().playFile(sound, 0.01, {}) ? 0 : 1;
            refused += soundPlayer().playNamed(QStringLiteral("bell"), 0.01) ? 0 : 1;
        }
        said = log.lines;
    }
    std::fflush(stderr);
    ::dup2(kept, STDERR_FILENO);
    ::close(kept);
    setSoundPlayer(nullptr);
    errors.seek(0);
    const QByteArray printed = errors.readAll();
    EXPECT_FALSE(printed.contains("ALSA lib")) << printed.toStdString();
    const qsizetype told = said.filter(QStringLiteral("Sounds are off: no sound device answers.")).size();
    if (!QFileInfo::exists(QStringLiteral("/dev/snd")) && refused > 0) {
        EXPECT_EQ(told, 1) << said.join('\n').toStdString();
    } else {
        EXPECT_LE(told, 1) << said.join('\n').toStdString();
    }
}
