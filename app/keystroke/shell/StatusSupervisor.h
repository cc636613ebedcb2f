#pragma once
// Status supervision: at every tick (0.75 s) and on events the controller
// asks whether expansion is possible now, installs or removes the capture,
// repairs a capture that stopped working, chooses the tray icon and the text
// that tells the user why expansion is off, and records every change in the
// status history. It also keeps the statistics of the periods without
// expansion and of secure-input periods for the diagnostics report.
//
// The inputs of one evaluation, with their letters in the status line:
//   A  the capture works (X session, XInput 2.2, XTest; not Wayland)
//   M  no secure input (no other client grabs the keyboard, screen unlocked)
//   P  paused        W  a window of ours is active
//   D  the front application is disabled (or asks for no capture: U)
//   I  an input method engine (IBus, Fcitx) is active
//   K  key debugging ("debugkeys" 2 or more)
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "keystroke/shell/StatusFacts.h"
#include "platform/Clock.h"

namespace keystroke::shell {

class StatusSupervisor {
  public:
    enum class TapAction { Remove = -1, None = 0, Install = 1 };

    // Where the results go; every member may stay empty.
    struct Listener {
        std::function<void(const QString& line)> recordStatusChange;
        // The icon name ("Qsmall", "QsmallDis", "QsmallPause", "QsmallPW",
        // "QsmallX") and the text to show the user (empty when all is well).
        std::function<void(const QString& icon, const QString& userText)> iconChanged;
        std::function<void(const QString& reason)> clearKeys;
        std::function<void(const QString& tag, const QString& value)> setTag;
        std::function<void(const QString& soundName)> playSound;
        std::function<bool()> secureSoundEnabled;
    };

    StatusSupervisor(StatusFactsSource& facts, CaptureControl& capture, const platform::Clock& clock,
                     Listener listener = {});

    // One evaluation; force records the status line and re-applies the icon
    // even when nothing changed.
    void updateStatus(bool force);
    // The tick: verifies the capture first, then evaluates.
    void tick();

    bool isEnabled() const { return isEnabled_; }
    // Whether expansion is on for a key that has just come through the
    // capture. An evaluation that found another client holding the keyboard
    // (or the screen locked) is made again first: the capture passes no key
    // while either holds, and a window manager holds the keyboard only for
    // the moment of a switch (Alt+Tab), so the keys typed once it let go
    // must not wait for the next tick.
    bool isEnabledForKey();
    QString statusIconName() const { return statusIconName_; }
    QString userStatusText() const { return userStatusText_; }
    QString lastStatusLine() const { return lastStatusLine_; }
    // A fixed icon stops the evaluation until it is cleared (empty name).
    void setFixedStatusIcon(const QString& name);

    QString disabledDurationSummary() const;
    QString secureInputDurationSummary() const;
    int disabledEpisodeCount() const { return disabledEpisodeCount_; }
    int secureInputEpisodeCount() const { return secureInputEpisodeCount_; }
    void countClearWhileDisabled() { ++clearsWhileDisabled_; }

    // The text the user reads for a set of facts: why expansion is off, or
    // that it works.
    static QString userTextForFacts(const StatusFacts& facts, bool enabled);

    static constexpr std::chrono::seconds kRepairInterval{5};

  private:
    void tickOnce();
    struct Inputs {
        bool axTrusted = false, canMonitor = false, paused = false, activeWindow = false,
             frontAppDisabled = false, frontAppUninstalled = false, unsafeInputMode = false,
             keyDebugging = false;
    };
    void secureOnStep(const StatusFacts& facts, bool atLaunch);
    double secondsSince(platform::Clock::Monotonic since) const;

    StatusFactsSource& factsSource_;
    CaptureControl& capture_;
    const platform::Clock& clock_;
    Listener listener_;

    bool statusIconUpdateEnabled_ = true;
    QString statusIconName_ = QStringLiteral("none");
    QString userStatusText_;
    QString lastStatusLine_;
    QString statusLineHead_;  // the line without the application's name
    bool isEnabled_ = false;
    bool updateStatusCalled_ = false;
    bool enabledBefore_ = false;
    Inputs before_;
    int windowCounter_ = 0;
    std::optional<platform::Clock::Monotonic> nextRepair_;

    bool disabledTrackingInitialized_ = false;
    bool everEnabledSinceLaunch_ = false;
    std::optional<platform::Clock::Monotonic> disabledSince_;
    double cumulativeDisabledTime_ = 0;
    double longestDisabledGap_ = 0;
    int disabledEpisodeCount_ = 0;
    int clearsWhileDisabled_ = 0;

    std::optional<platform::Clock::Monotonic> secureInputSince_;
    double cumulativeSecureInputTime_ = 0;
    int secureInputEpisodeCount_ = 0;
    QMap<QString, int> secureInputHolderCounts_;
};

}  // namespace keystroke::shell
