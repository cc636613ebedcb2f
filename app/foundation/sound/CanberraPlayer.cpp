// The real player on libcanberra, which plays files and theme sounds
// asynchronously on the desktop's sound-effects output.
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include <canberra.h>

#include <atomic>
#include <cmath>

#include "foundation/Logger.h"
#include "foundation/sound/SoundExtensions.h"
#include "foundation/sound/SoundLibraryMessages.h"
#include "foundation/sound/SoundPlayer.h"

namespace {

// Canberra expresses volume in decibels.
QByteArray decibels(double volume) {
    const double clamped = std::clamp(volume, 0.0001, 1.0);
    return QByteArray::number(20.0 * std::log10(clamped), 'f', 2);
}

class CanberraPlayer final : public SoundPlayer {
  public:
    CanberraPlayer() {
        // Before the library loads its drivers.
        SoundLibraryMessages::keepOut();
        if (ca_context_create(&context_) != CA_SUCCESS) {
            context_ = nullptr;
            return;
        }
        ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Quillmate",
                                CA_PROP_APPLICATION_ID, "quillmate", nullptr);
    }
    ~CanberraPlayer() override {
        if (context_ != nullptr) {
            ca_context_destroy(context_);
        }
    }

    bool playFile(const QString& path, double volume, Completion completion) override {
        if (context_ == nullptr || !QFileInfo(path).isFile()) {
            return false;
        }
        const uint32_t id = nextId_++;
        {
            QMutexLocker lock(&mutex_);
            completions_.insert(id, std::move(completion));
            ids_.insert(path, id);
        }
        ca_proplist* props = nullptr;
        ca_proplist_create(&props);
        ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, QFile::encodeName(path).constData());
        ca_proplist_sets(props, CA_PROP_CANBERRA_VOLUME, decibels(volume).constData());
        ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "volatile");
        const int messages = SoundLibraryMessages::count();
        const int result =
            ca_context_play_full(context_, id, props, &CanberraPlayer::finished, this);
        ca_proplist_destroy(props);
        if (result != CA_SUCCESS) {
            noteRefusal(messages);
            QMutexLocker lock(&mutex_);
            completions_.remove(id);
            return false;
        }
        return true;
    }

    bool playNamed(const QString& name, double volume) override {
        if (context_ == nullptr || name.isEmpty()) {
            return false;
        }
        const int messages = SoundLibraryMessages::count();
        if (ca_context_play(context_, 0, CA_PROP_EVENT_ID, name.toUtf8().constData(), CA_PROP_CANBERRA_VOLUME,
                            decibels(volume).constData(), nullptr) != CA_SUCCESS) {
            noteRefusal(messages);
            return false;
        }
        return true;
    }

    bool hasNamedSound(const QString& name) const override {
        return !name.isEmpty() && !SoundExtensions::pathOfThemeSound(name).isEmpty();
    }

    void cancel(const QString& path) override {
        QMutexLocker lock(&mutex_);
        const auto found = ids_.find(path);
        if (found != ids_.end() && context_ != nullptr) {
            ca_context_cancel(context_, found.value());
            completions_.remove(found.value());
            ids_.erase(found);
        }
    }

  private:
    // A sound refused while the device layer complained: no device took it.
    // Said once; later sounds are still tried (a device may come), quietly.
    void noteRefusal(int messagesBefore) {
        if (SoundLibraryMessages::count() > messagesBefore && !soundsOffTold_.exchange(true)) {
            Logger::logWithLevel(Logger::Warning, "Sounds are off: no sound device answers.");
        }
    }

    // Runs on canberra's own thread: hand the completion to the main thread.
    static void finished(ca_context*, uint32_t id, int, void* userdata) {
        auto* self = static_cast<CanberraPlayer*>(userdata);
        Completion completion;
        {
            QMutexLocker lock(&self->mutex_);
            completion = self->completions_.take(id);
        }
        if (completion && QCoreApplication::instance() != nullptr) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(completion),
                                      Qt::QueuedConnection);
        }
    }

    ca_context* context_ = nullptr;
    std::atomic<uint32_t> nextId_{1};
    std::atomic<bool> soundsOffTold_{false};
    QMutex mutex_;
    QHash<uint32_t, Completion> completions_;
    QHash<QString, uint32_t> ids_;
};

std::shared_ptr<SoundPlayer>& installedPlayer() {
    static std::shared_ptr<SoundPlayer> player;
    return player;
}

}  // namespace

SoundPlayer& soundPlayer() {
    std::shared_ptr<SoundPlayer>& player = installedPlayer();
    if (!player) {
        player = std::make_shared<CanberraPlayer>();
    }
    return *player;
}

void setSoundPlayer(std::shared_ptr<SoundPlayer> player) {
    installedPlayer() = std::move(player);
}
