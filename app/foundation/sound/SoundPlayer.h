#pragma once
// What plays sounds: files and the desktop's named event sounds, without
// blocking the caller. The real player is libcanberra (the freedesktop sound
// theme's own library); tests use a simulated player that records requests
// and completes them on command.
#include <QString>

#include <functional>
#include <memory>

class SoundPlayer {
  public:
    using Completion = std::function<void()>;
    virtual ~SoundPlayer() = default;
    // Plays a sound file; the completion runs on the main thread when it has
    // finished. False when the file cannot be played.
    virtual bool playFile(const QString& path, double volume, Completion completion) = 0;
    // Plays the desktop's sound of that event name (from the sound theme).
    virtual bool playNamed(const QString& name, double volume) = 0;
    // Whether the desktop knows a sound of that name.
    virtual bool hasNamedSound(const QString& name) const = 0;
    // Stops what was started for this path.
    virtual void cancel(const QString& path) = 0;
};

// The process's player: libcanberra unless a test installed another.
SoundPlayer& soundPlayer();
void setSoundPlayer(std::shared_ptr<SoundPlayer> player);
