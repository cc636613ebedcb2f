#pragma once
// Feedback sounds: the application's own sound files and the system's (the
// freedesktop sound theme folders), played without blocking typing; a silent
// sound that keeps the audio output ready after 25 s without any sound; the
// pop-up menus users pick sounds from.
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/Clock.h"

class QComboBox;

namespace SoundExtensions {

// The extensions a sound file may have, matched exactly (case included).
const QSet<QString>& soundFileExtensions();
bool isSoundFileAtPath(const QString& path);

// Where the application's own sounds lie (tests point it elsewhere).
void setApplicationSoundFolder(const QString& folder);
QStringList applicationSoundFiles();
// Names without extension, without "SoundOfSilence", sorted.
QStringList applicationSounds();

// The system's sound folders, in precedence order: the theme folders of the
// system data folders first, then the user's own.
QStringList systemSoundFolders();
QStringList systemSoundFiles();
// Each name once, sorted.
QStringList systemSounds();
// The sounds a person picks for feedback, as the pop-ups offer them: the
// application's own (without "Up" and "Down", which mark the pause), then
// the system's.
QStringList feedbackSounds();
// The application's sound of that name, else the first system one; empty
// when there is none.
QString pathOfSound(const QString& name);
// A sound of the desktop's sound theme by event name ("bell",
// "dialog-error"), for the player's named sounds.
QString pathOfThemeSound(const QString& name);

// The time of the last sound played or prepared. Written by the main thread
// and by the silent-sound thread, hence atomic.
void setSoundDateNow(const platform::Clock& clock);
std::optional<platform::Clock::Monotonic> lastSoundDate();
void resetSoundDate();

// The alert volume as a linear factor 0…1 from the desktop's beep volume
// (nothing counts as 1.0).
double alertVolume(std::optional<double> beepVolume);

// Plays the silent sound in the background when nothing was played or
// prepared for 25 s; true when it did.
bool prepareForSound(const platform::Clock& clock);

}  // namespace SoundExtensions

// One sound file played as a system sound with a completion callback.
class LWAlertSound : public std::enable_shared_from_this<LWAlertSound> {
  public:
    explicit LWAlertSound(QString path) : soundFilePath_(std::move(path)) {}
    ~LWAlertSound() { disposeSound(); }

    bool hasSound() const { return !soundFilePath_.isEmpty(); }
    bool canPlay() const { return hasValidSoundID_; }
    bool play();
    void soundCompleted();
    void disposeSound();
    QString description() const;
    // Releases every sound still kept alive for playing.
    static void cleanUpPlayingSounds();
    static int playingSoundCount();

  private:
    QString soundFilePath_;
    bool hasValidSoundID_ = false;
};

namespace QMUtilitiesSounds {

// Fills a sound pop-up: application sounds (without "Up" and "Down"), a
// separator, then system sounds.
void addSoundsToPopUp(const QStringList& names, QComboBox& popUp);
void setupSoundPopUp(QComboBox& popUp);
// Plays a feedback sound without waiting: the application's or system's file
// of that name, else the desktop's sound of that name.
void playSoundInBackground(const QString& name, const platform::Clock& clock);
// Nothing while Do Not Disturb is on and the user muted sounds for it.
void playSoundInBackgroundIfNotDND(const QString& name, bool muteDND, bool doNotDisturb,
                                   const platform::Clock& clock);
// The desktop's sound of that name, through the cache of known names.
void playThreadedSoundNamed(const QString& name, const platform::Clock& clock);
// Empties the caches (after waking from sleep, and in tests).
void resetCaches();

}  // namespace QMUtilitiesSounds
