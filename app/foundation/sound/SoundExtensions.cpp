#include "foundation/sound/SoundExtensions.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <thread>

#include "foundation/sound/SoundPlayer.h"

Q_LOGGING_CATEGORY(lcSound, "quillmate.sound", QtWarningMsg)

namespace SoundExtensions {

namespace {

QString& applicationFolder() {
    static QString folder;
    return folder;
}

std::atomic<long long> lastSoundNanos{0};
std::atomic<bool> haveLastSound{false};

QString soundName(const QString& path) {
    return QFileInfo(path).completeBaseName();
}

// Files directly inside the folders that are sound files, in folder order.
QStringList soundFilesIn(const QStringList& folders) {
    QStringList files;
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        if (!info.isDir()) {
            continue;
        }
        const QStringList entries = QDir(folder).entryList(QDir::Files, QDir::Name);
        for (const QString& entry : entries) {
            const QString path = QDir(folder).filePath(entry);
            if (isSoundFileAtPath(path)) {
                qCDebug(lcSound) << "sound file:" << path;
                files.append(path);
            }
        }
    }
    return files;
}

QStringList dataDirectories() {
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) {
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    return dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString dataHome() {
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    return home.isEmpty() || !QFileInfo(home).isAbsolute()
               ? QDir::homePath() + QStringLiteral("/.local/share")
               : home;
}

}  // namespace

const QSet<QString>& soundFileExtensions() {
    // The classic formats, and the freedesktop theme's own Ogg files.
    static const QSet<QString> extensions{
        "aiff",   "AIFF", "'AIFF'", "aif", "AIF", "aifc",   "AIFC",   "wav", "WAV",
        "'WAVE'", "snd",  "SND",    "au",  "AU",  "'ULAW'", "'ALAW'", "mp3", "MP3",
        "'Mp3 '", "ulw",  "ULW",    "m4p", "m4a", "oga",    "ogg"};
    return extensions;
}

bool isSoundFileAtPath(const QString& path) {
    const QString fileName = QFileInfo(path).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && soundFileExtensions().contains(fileName.mid(dot + 1));
}

void setApplicationSoundFolder(const QString& folder) {
    applicationFolder() = folder;
}

QStringList applicationSoundFiles() {
    QString folder = applicationFolder();
    if (folder.isEmpty() && QCoreApplication::instance() != nullptr) {
        folder =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../share/quillmate/sounds");
    }
    const QStringList files = soundFilesIn({folder});
    for (const QString& file : files) {
        qCDebug(lcSound) << "sound resource:" << file;
    }
    return files;
}

QStringList applicationSounds() {
    QStringList names;
    for (const QString& file : applicationSoundFiles()) {
        const QString name = soundName(file);
        if (name != QLatin1String("SoundOfSilence")) {
            names.append(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

QStringList systemSoundFolders() {
    QStringList folders;
    // System folders first (the least specific data folder first), the
    // user's last, as the application's sounds come before all of them.
    QStringList bases = dataDirectories();
    std::reverse(bases.begin(), bases.end());
    bases.append(dataHome());
    for (const QString& base : bases) {
        folders.append(base + QStringLiteral("/sounds/freedesktop/stereo"));
        folders.append(base + QStringLiteral("/sounds"));
    }
    return folders;
}

QStringList systemSoundFiles() {
    return soundFilesIn(systemSoundFolders());
}

QStringList systemSounds() {
    QStringList names;
    for (const QString& file : systemSoundFiles()) {
        const QString name = soundName(file);
        if (!names.contains(name)) {
            names.append(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

QStringList feedbackSounds() {
    QStringList names = applicationSounds();
    names.removeAll(QStringLiteral("Up"));
    names.removeAll(QStringLiteral("Down"));
    return names << systemSounds();
}

QString pathOfSound(const QString& name) {
    for (const QString& file : applicationSoundFiles()) {
        if (soundName(file) == name) {
            return file;
        }
    }
    for (const QString& file : systemSoundFiles()) {
        if (soundName(file) == name) {
            return file;
        }
    }
    return {};
}

QString pathOfThemeSound(const QString& name) {
    for (const QString& file : systemSoundFiles()) {
        if (soundName(file) == name) {
            return file;
        }
    }
    return {};
}

void setSoundDateNow(const platform::Clock& clock) {
    lastSoundNanos.store(clock.now().time_since_epoch().count());
    haveLastSound.store(true);
}

std::optional<platform::Clock::Monotonic> lastSoundDate() {
    if (!haveLastSound.load()) {
        return std::nullopt;
    }
    return platform::Clock::Monotonic(platform::Clock::Monotonic::duration(lastSoundNanos.load()));
}

void resetSoundDate() {
    haveLastSound.store(false);
}

double alertVolume(std::optional<double> beepVolume) {
    if (!beepVolume) {
        return 1.0;
    }
    const double v = *beepVolume;
    double out = 0;
    if (v <= 0.35) {
        out = 0;
    } else if (v <= 0.47) {
        out = (v - 0.35) / 0.12 * 0.25;
    } else if (v <= 0.61) {
        out = (v - 0.47) / 0.14 * 0.25 + 0.25;
    } else if (v <= 0.78) {
        out = (v - 0.61) / 0.17 * 0.25 + 0.5;
    } else {
        out = (v - 0.78) / 0.22 * 0.25 + 0.75;
    }
    return std::min(out, 1.0);
}

bool prepareForSound(const platform::Clock& clock) {
    const auto last = lastSoundDate();
    if (last && clock.now() - *last < std::chrono::seconds(25)) {
        return false;
    }
    setSoundDateNow(clock);
    const QString silence = pathOfSound(QStringLiteral("SoundOfSilence"));
    if (!silence.isEmpty()) {
        // The player is asynchronous already; no thread of our own is needed.
        soundPlayer().playFile(silence, 0.01, {});
    }
    qCDebug(lcSound) << "prepared for sound";
    return true;
}

}  // namespace SoundExtensions

namespace {

// Keeps alert sounds alive while they play; touched on the main thread only.
QList<std::shared_ptr<LWAlertSound>>& playingSounds() {
    static QList<std::shared_ptr<LWAlertSound>> sounds;
    return sounds;
}

QTimer& cleanUpTimer() {
    static QTimer* timer = [] {
        auto* t = new QTimer(QCoreApplication::instance());
        t->setSingleShot(true);
        t->setInterval(10'000);
        QObject::connect(t, &QTimer::timeout, [] { LWAlertSound::cleanUpPlayingSounds(); });
        return t;
    }();
    return *timer;
}

}  // namespace

bool LWAlertSound::play() {
    disposeSound();
    if (!hasSound()) {
        return false;
    }
    std::weak_ptr<LWAlertSound> weak = weak_from_this();
    hasValidSoundID_ = soundPlayer().playFile(soundFilePath_, 1.0, [weak] {
        if (auto self = weak.lock()) {
            self->soundCompleted();
        }
    });
    if (!hasValidSoundID_) {
        return false;
    }
    if (auto self = weak.lock(); self && !playingSounds().contains(self)) {
        playingSounds().append(self);
    }
    qCDebug(lcSound) << "playing sounds:" << playingSounds().size();
    return true;
}

void LWAlertSound::soundCompleted() {
    qCDebug(lcSound) << "sound completed:" << description();
    disposeSound();
    // The clean-up runs 10 s after the last completion.
    if (QCoreApplication::instance() != nullptr) {
        cleanUpTimer().start();
    }
}

void LWAlertSound::disposeSound() {
    if (hasValidSoundID_) {
        soundPlayer().cancel(soundFilePath_);
        hasValidSoundID_ = false;
    }
}

QString LWAlertSound::description() const {
    if (!hasSound()) {
        return QStringLiteral("LWAlertSound (silent)");
    }
    return QStringLiteral("LWAlertSound \"%1\"").arg(QFileInfo(soundFilePath_).completeBaseName());
}

void LWAlertSound::cleanUpPlayingSounds() {
    qCDebug(lcSound) << "clean up playing:" << playingSounds().size();
    for (const auto& sound : playingSounds()) {
        sound->disposeSound();
    }
    playingSounds().clear();
}

int LWAlertSound::playingSoundCount() {
    return static_cast<int>(playingSounds().size());
}

namespace QMUtilitiesSounds {

namespace {

QHash<QString, std::shared_ptr<LWAlertSound>>& alertSoundCache() {
    static QHash<QString, std::shared_ptr<LWAlertSound>> cache;
    return cache;
}

QMutex namedCacheMutex;
QSet<QString> namedSoundCache;

}  // namespace

void addSoundsToPopUp(const QStringList& names, QComboBox& popUp) {
    if (!names.isEmpty() && popUp.count() > 0) {
        popUp.insertSeparator(popUp.count());
    }
    popUp.addItems(names);
}

void setupSoundPopUp(QComboBox& popUp) {
    QStringList appSounds = SoundExtensions::applicationSounds();
    appSounds.removeAll(QStringLiteral("Up"));
    appSounds.removeAll(QStringLiteral("Down"));
    const QStringList sysSounds = SoundExtensions::systemSounds();
    qCDebug(lcSound) << "app sounds:" << appSounds << "sys sounds:" << sysSounds;
    addSoundsToPopUp(appSounds, popUp);
    addSoundsToPopUp(sysSounds, popUp);
}

void playSoundInBackground(const QString& name, const platform::Clock& clock) {
    QHash<QString, std::shared_ptr<LWAlertSound>>& cache = alertSoundCache();
    auto found = cache.find(name);
    if (found == cache.end()) {
        auto sound = std::make_shared<LWAlertSound>(SoundExtensions::pathOfSound(name));
        qCDebug(lcSound) << "soundName=" << name << "; sound=" << sound->description();
        found = cache.insert(name, sound);
    }
    SoundExtensions::setSoundDateNow(clock);
    if (found.value()->hasSound()) {
        found.value()->play();
    } else {
        playThreadedSoundNamed(name, clock);
    }
}

void playSoundInBackgroundIfNotDND(const QString& name, bool muteDND, bool doNotDisturb,
                                   const platform::Clock& clock) {
    if (muteDND && doNotDisturb) {
        return;
    }
    playSoundInBackground(name, clock);
}

void playThreadedSoundNamed(const QString& name, const platform::Clock& clock) {
    {
        QMutexLocker lock(&namedCacheMutex);
        if (!namedSoundCache.contains(name)) {
            if (!soundPlayer().hasNamedSound(name)) {
                return;
            }
            namedSoundCache.insert(name);
        }
    }
    soundPlayer().playNamed(name, 1.0);
    SoundExtensions::setSoundDateNow(clock);
}

void resetCaches() {
    alertSoundCache().clear();
    QMutexLocker lock(&namedCacheMutex);
    namedSoundCache.clear();
}

}  // namespace QMUtilitiesSounds
