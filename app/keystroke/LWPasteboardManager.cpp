#include "keystroke/LWPasteboardManager.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "platform/TypingTrace.h"

namespace keystroke {

namespace {

constexpr auto kRetryDelay = std::chrono::milliseconds(10);

class QtManagerTimer final : public ManagerTimer {
  public:
    QtManagerTimer() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto fire = fire_;
            if (fire)
                fire();
        });
    }
    void start(std::chrono::nanoseconds after, std::function<void()> fire) override {
        fire_ = std::move(fire);
        timer_.start(std::chrono::ceil<std::chrono::milliseconds>(after));
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

  private:
    QTimer timer_;
    std::function<void()> fire_;
};

constexpr double kLongestPeriodicInterval = 24 * 60 * 60;

std::chrono::nanoseconds seconds(double value) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::max(0.0, value)));
}

// Settings come from files the user (or a set file) can edit: a limit that
// is not a number, or none at all, would fail every save or hold the
// user's keys for a long while.
std::chrono::milliseconds limitFromSeconds(double value, std::chrono::milliseconds fallback) {
    if (!std::isfinite(value) || value <= 0)
        return fallback;
    return std::chrono::milliseconds(std::llround(std::clamp(value, 0.01, 10.0) * 1000));
}

}  // namespace

TimerFactory qtTimerFactory() {
    return [] { return std::make_unique<QtManagerTimer>(); };
}

const QStringList& LWPasteboardManager::transientTypes() {
    // The KDE hint keeps the expansion out of clipboard histories that know
    // it; our own type names who wrote it for the others.
    static const QStringList types{QStringLiteral("x-kde-passwordManagerHint"),
                                   QStringLiteral("application/x-quillmate-generated")};
    return types;
}

bool LWPasteboardManager::isTransientType(const QString& type) {
    return transientTypes().contains(type);
}

LWPasteboardManager::LWPasteboardManager(platform::Clipboard& clipboard,
                                         const platform::Clock& clock, TimerFactory timers)
    : clipboard_(clipboard), clock_(clock), timers_(std::move(timers)) {}

LWPasteboardManager::~LWPasteboardManager() {
    *alive_ = false;
}

platform::ClipboardSaveLimits LWPasteboardManager::saveLimitsFrom(const OutputSettings& settings) {
    const platform::ClipboardSaveLimits builtIn;
    return {limitFromSeconds(settings.clipboardTargetTimeout, builtIn.perTarget),
            limitFromSeconds(settings.clipboardSaveTimeout, builtIn.total)};
}

void LWPasteboardManager::useOutputSettings(const OutputSettings& settings) {
    options_.limits = saveLimitsFrom(settings);
    useUserClipboardSettings(settings);
}

void LWPasteboardManager::useUserClipboardSettings(const OutputSettings& settings) {
    options_.savingEnabled = settings.clipboardSaving;
    const double extra = settings.clipboardRestoreExtraDelay;
    options_.restoreExtraDelay = std::isfinite(extra) ? std::clamp(extra, 0.0, 30.0) : 0.0;
    options_.restoreSound = settings.clipboardRestoreSound;
}

void LWPasteboardManager::startWithUserDefaults(LWDefaults& defaults) {
    useOutputSettings(outputSettingsFrom(nullptr, defaults));
    userDefaults_ = &defaults;
    setPeriodicSaveInterval(defaults.doubleForKey(QStringLiteral("pasteboardSaveInterval")));
    if (periodicInterval_ > 0)
        Logger::logWithLevel(Logger::Info, "Pasteboard saving interval: %1.1f sec",
                             periodicInterval_);
}

bool LWPasteboardManager::savedContentsValid() const {
    return saved_.has_value() && savedChangeCount_ >= 0 &&
           clipboard_.changeCount() == savedChangeCount_;
}

void LWPasteboardManager::forgetSavedContents() {
    saved_.reset();
    savedChangeCount_ = -1;
    Logger::logMessage(Logger::Trace, QStringLiteral("forgot saved contents"));
}

void LWPasteboardManager::saveContents(std::function<void(bool)> done) {
    if (restorePending_) {
        // The clipboard holds an expansion: the copy taken before it is the
        // user's, and the restore still has to bring it back.
        Logger::logMessage(Logger::Trace,
                           QStringLiteral("save leaves the pending restore alone"));
        if (done)
            done(true);
        return;
    }
    if (saved_ && publishedChangeCount_ != 0 && clipboard_.changeCount() == publishedChangeCount_) {
        // Our last expansion is still there (its output was cut short, or it
        // asked not to restore): the saved copy is still the user's.
        Logger::logMessage(Logger::Trace,
                           QStringLiteral("the clipboard holds our expansion; the saved copy stays"));
        if (done)
            done(true);
        return;
    }
    if (!options_.savingEnabled) {
        Logger::logMessage(Logger::Trace, QStringLiteral("forgetMode: saving disabled"));
        forgetSavedContents();
        if (done)
            done(true);
        return;
    }
    if (saving_) {
        waitingForSave_.push_back(std::move(done));
        return;
    }
    if (savedContentsValid()) {
        Logger::logMessage(Logger::Trace, QStringLiteral("savedContentsValid"));
        if (done)
            done(true);
        return;
    }
    forgetSavedContents();
    saving_ = true;
    waitingForSave_.push_back(std::move(done));
    startSave(1, {});
}

void LWPasteboardManager::startSave(int attempt, std::function<void(bool)>) {
    const long countAtStart = clipboard_.changeCount();
    const auto started = clock_.now();
    auto alive = alive_;
    clipboard_.saveInBackground(options_.limits, [this, alive, attempt, countAtStart,
                                                  started](platform::ClipboardSaveResult result) {
        if (!*alive)
            return;
        const bool changed = clipboard_.changeCount() != countAtStart;
        if (result.contents && !changed) {
            platform::ClipboardContents kept;
            for (auto& [type, data] : *result.contents) {
                if (!isTransientType(type))
                    kept.emplace(type, std::move(data));
            }
            saved_ = std::move(kept);
            savedChangeCount_ = countAtStart;
            Logger::logWithLevel(
                Logger::Trace, "pasteboard saved (%lld types) in %1.3f sec",
                static_cast<long long>(saved_->size()),
                std::chrono::duration<double>(clock_.now() - started).count());
            if (attempt > 1)
                Logger::logMessage(Logger::Info,
                                   QStringLiteral("saving clipboard contents failed, retry succeeded"));
        } else {
            Logger::logWithLevel(Logger::Info, "saving clipboard contents failed: %@",
                                 changed ? QStringLiteral("the clipboard changed while saving")
                                         : result.failure);
            if (attempt == 1) {
                retry_ = timers_();
                retry_->start(kRetryDelay, [this, alive] {
                    if (*alive)
                        startSave(2, {});
                });
                return;
            }
            Logger::logMessage(Logger::Warning,
                               QStringLiteral("saving clipboard contents failed; retry failed"));
            forgetSavedContents();
            savedChangeCount_ = 0;
        }
        saving_ = false;
        const bool ok = saved_.has_value();
        auto waiting = std::move(waitingForSave_);
        waitingForSave_.clear();
        for (auto& callback : waiting) {
            if (callback)
                callback(ok);
        }
    });
}

void LWPasteboardManager::setPeriodicSaveInterval(double interval) {
    // Not a number of seconds: no save at all rather than one without
    // pause; more than a day apart is as good as a day.
    if (!std::isfinite(interval))
        interval = 0;
    interval = std::min(interval, kLongestPeriodicInterval);
    if (interval == periodicInterval_)
        return;
    periodicSave_.reset();
    if (interval <= 0) {
        periodicInterval_ = 0;
        Logger::logMessage(Logger::Trace, QStringLiteral("forgetMode periodic save"));
        forgetSavedContents();
        return;
    }
    periodicInterval_ = interval;
    periodicSave_ = timers_();
    auto alive = alive_;
    std::shared_ptr<std::function<void()>> tick = std::make_shared<std::function<void()>>();
    *tick = [this, alive, weakTick = std::weak_ptr(tick)] {
        if (!*alive)
            return;
        if (!restorePending_ && !saving_) {
            if (userDefaults_) {
                OutputSettings user;
                readUserClipboardSettings(user, *userDefaults_);
                useUserClipboardSettings(user);
            }
            saveContents({});
        }
        if (auto again = weakTick.lock(); again && periodicSave_)
            periodicSave_->start(seconds(periodicInterval_), *again);
    };
    periodicTick_ = tick;
    periodicSave_->start(seconds(interval), *tick);
}

long LWPasteboardManager::publish(const PieceClipboard& contents, bool primaryToo) {
    if (restorePending_) {
        // An earlier expansion's restore, waiting for its read: this
        // expansion replaces the contents and restores after its own paste;
        // the saved copy is still the user's.
        cancelDelayedRestore();
    }
    platform::ClipboardContents markers;
    const QByteArray generator = options_.executableName.toUtf8() + "10";
    markers[transientTypes()[0]] = QByteArrayLiteral("secret");
    markers[transientTypes()[1]] = generator;
    auto data = std::make_shared<platform::ClipboardContents>(contents.lazy);
    QStringList lazyTypes;
    for (const auto& [type, bytes] : contents.immediate)
        (*data)[type] = bytes;
    for (const auto& [type, bytes] : *data)
        lazyTypes.push_back(type);
    delivered_ = false;
    publishedAt_ = clock_.now();
    const unsigned number = ++publishNumber_;
    auto alive = alive_;
    auto provide = [this, alive, data, number](const QString& type) {
        if (!*alive)
            return QByteArray();
        const auto found = data->find(type);
        if (found == data->end()) {
            Logger::logWithLevel(Logger::Trace, "could not provide data of type %@", type);
            return QByteArray();
        }
        // A primary selection kept from an earlier expansion does not
        // answer for this one.
        if (number == publishNumber_)
            contentsRead(type);
        return found->second;
    };
    if (primaryToo)
        clipboard_.publishPrimary(markers, lazyTypes, provide);
    publishedChangeCount_ = clipboard_.publish(markers, lazyTypes, provide);
    Logger::logWithLevel(Logger::Trace, "published %lld types",
                         static_cast<long long>(lazyTypes.size()));
    if (platform::typingTraceOn())
        platform::typingTrace("clipboard published #%u (count %ld)", number, publishedChangeCount_);
    return publishedChangeCount_;
}

void LWPasteboardManager::contentsRead(const QString& type) {
    if (platform::typingTraceOn())
        platform::typingTrace("clipboard read #%u %s %.1f ms after the publish%s", publishNumber_,
                              type.toUtf8().constData(),
                              std::chrono::duration<double, std::milli>(clock_.now() - publishedAt_).count(),
                              restorePending_ ? " (restore pending)" : "");
    if (delivered_)
        return;  // only the first read counts: a reader that asks on and on holds nothing up
    Logger::logMessage(Logger::Trace, QStringLiteral("pasteboard delivered"));
    delivered_ = true;
    deliveredAt_ = clock_.now();
    // Never restored from inside the read: the reader is still being
    // served from the contents a restore would replace.
    if (restorePending_)
        armDelayedRestore(restoreRightAfterRead_ ? std::chrono::nanoseconds(settleAfterRead)
                                                 : restoreAfterRead_);
}

bool LWPasteboardManager::deliveredPromise() const {
    if (!delivered_)
        return false;
    return !clipboard_.answersInFlight() || clock_.now() - deliveredAt_ >= answerTakenCap;
}

bool LWPasteboardManager::publishedContentsUnread() const {
    return publishedChangeCount_ != 0 && !delivered_ &&
           clipboard_.changeCount() == publishedChangeCount_ &&
           clock_.now() - publishedAt_ < unreadRestoreCap;
}

void LWPasteboardManager::restoreContents() {
    clipboard_.releasePrimary();
    if (!saved_) {
        Logger::logMessage(Logger::Trace, QStringLiteral("cannot restore clipboard"));
        return;
    }
    platform::ClipboardContents markers;
    markers[transientTypes()[0]] = QByteArrayLiteral("secret");
    markers[transientTypes()[1]] = options_.executableName.toUtf8() + "10 (restore)";
    auto data = std::make_shared<platform::ClipboardContents>(*saved_);
    QStringList lazyTypes;
    for (const auto& [type, bytes] : *data)
        lazyTypes.push_back(type);
    auto alive = alive_;
    savedChangeCount_ = clipboard_.publish(markers, lazyTypes, [this, alive, data](const QString& type) {
        // A reader of the restored contents keeps the copy valid. The data
        // is served even after the manager is gone: the clipboard manager
        // reads it when the application quits.
        if (*alive)
            savedChangeCount_ = clipboard_.changeCount();
        const auto found = data->find(type);
        return found == data->end() ? QByteArray() : found->second;
    });
    Logger::logWithLevel(Logger::Trace, "pasteboard restored (%lld types)",
                         static_cast<long long>(lazyTypes.size()));
}

void LWPasteboardManager::restoreSavedContentUnconditionally() {
    cancelDelayedRestore();
    restoreContents();
    publishedChangeCount_ = 0;
}

void LWPasteboardManager::cancelDelayedRestore() {
    restorePending_ = false;
    restoreRightAfterRead_ = false;
    if (delayedRestore_)
        delayedRestore_->stop();
}

void LWPasteboardManager::restoreSavedContentWithDelay(double delay) {
    cancelDelayedRestore();
    if (publishedChangeCount_ != 0 && clipboard_.changeCount() != publishedChangeCount_) {
        // Someone copied while the expansion was pasted: theirs stays.
        Logger::logMessage(Logger::Trace, QStringLiteral("forgetMode clipboard changed"));
        forgetSavedContents();
        publishedChangeCount_ = 0;
        return;
    }
    changeCountBeforeRestore_ = clipboard_.changeCount();
    restorePending_ = true;
    restoreAfterRead_ = seconds(delay + options_.restoreExtraDelay);
    std::chrono::nanoseconds after = restoreAfterRead_;
    if (publishedContentsUnread()) {
        // The receiver has not asked yet (a busy machine): it gets the
        // expansion whenever it does, and the user's contents come back
        // after that read, or at the cap when none comes.
        const auto untilCap = std::chrono::duration_cast<std::chrono::nanoseconds>(
            unreadRestoreCap - (clock_.now() - publishedAt_));
        after = std::max(after, untilCap);
        Logger::logMessage(Logger::Info,
                           QStringLiteral("the pasted contents are not read yet: the restore waits"));
    }
    if (platform::typingTraceOn())
        platform::typingTrace("clipboard restore in %.3f s%s",
                              std::chrono::duration<double>(after).count(),
                              delivered_ ? "" : " (unread)");
    armDelayedRestore(after);
}

void LWPasteboardManager::armDelayedRestore(std::chrono::nanoseconds after) {
    if (!delayedRestore_)
        delayedRestore_ = timers_();
    auto alive = alive_;
    delayedRestore_->start(after, [this, alive] {
        if (!*alive)
            return;
        if (restoreRightAfterRead_ && !options_.restoreSound.isEmpty() && options_.playSound)
            options_.playSound(options_.restoreSound);
        handleDelayedRestore();
    });
}

void LWPasteboardManager::handleDelayedRestore() {
    if (!restorePending_)
        return;
    Logger::logMessage(Logger::Trace, QStringLiteral("delayed restore"));
    cancelDelayedRestore();
    if (clipboard_.changeCount() == changeCountBeforeRestore_) {
        if (platform::typingTraceOn())
            platform::typingTrace("clipboard restored%s", delivered_ ? "" : " (never read)");
        restoreSavedContentUnconditionally();
    } else {
        if (platform::typingTraceOn())
            platform::typingTrace("clipboard changed by another program: not restored");
        Logger::logMessage(Logger::Trace, QStringLiteral("forgetMode clipboard changed"));
        forgetSavedContents();
        publishedChangeCount_ = 0;
    }
}

void LWPasteboardManager::applicationWillQuit() {
    setPeriodicSaveInterval(0);
    if (restorePending_) {
        // What the clipboard manager keeps after we quit must be the user's
        // copy, not an expansion.
        handleDelayedRestore();
    }
}

void LWPasteboardManager::performDelayedRestore() {
    if (!restorePending_)
        return;
    if (publishedContentsUnread()) {
        // Restoring now would paste the user's contents where the
        // expansion was pasted: right after the read instead.
        restoreRightAfterRead_ = true;
        if (platform::typingTraceOn())
            platform::typingTrace("clipboard restore asked for while unread: right after the read");
        return;
    }
    if (!options_.restoreSound.isEmpty() && options_.playSound)
        options_.playSound(options_.restoreSound);
    handleDelayedRestore();
}

}  // namespace keystroke
