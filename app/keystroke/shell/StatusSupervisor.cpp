#include "keystroke/shell/StatusSupervisor.h"

#include <QStringList>

#include <chrono>

#include "foundation/Logger.h"
#include "platform/TypingTrace.h"

namespace keystroke::shell {

namespace {

QString arrow(bool up) {
    return up ? QStringLiteral("↑") : QStringLiteral("↓");
}

QChar letter(char name, bool on) {
    return QChar::fromLatin1(on ? name : char(name - 'A' + 'a'));
}

}  // namespace

StatusSupervisor::StatusSupervisor(StatusFactsSource& facts, CaptureControl& capture,
                                   const platform::Clock& clock, Listener listener)
    : factsSource_(facts), capture_(capture), clock_(clock), listener_(std::move(listener)) {}

double StatusSupervisor::secondsSince(platform::Clock::Monotonic since) const {
    return std::chrono::duration<double>(clock_.now() - since).count();
}

QString StatusSupervisor::userTextForFacts(const StatusFacts& facts, bool enabled) {
    if (facts.waylandSession) {
        return QStringLiteral(
            "Quillmate cannot watch the keyboard: Wayland sessions are not supported. Log in to "
            "an X11 (Xorg) session to expand abbreviations.");
    }
    if (!facts.xConnection) {
        return QStringLiteral("Quillmate cannot watch the keyboard: the X display cannot be "
                              "reached.");
    }
    if (!facts.xinput22) {
        return QStringLiteral("Quillmate cannot watch the keyboard: the X server lacks XInput "
                              "2.2.");
    }
    if (!facts.xtest) {
        return QStringLiteral("Quillmate cannot type expansions: the X server lacks the XTest "
                              "extension.");
    }
    if (facts.screenLocked) {
        return QStringLiteral("Expansion is paused while the screen is locked.");
    }
    if (facts.keyboardGrabbed) {
        return QStringLiteral("Expansion is paused while another application holds the "
                              "keyboard (a password prompt, for example).");
    }
    if (facts.unsafeInputMode()) {
        return facts.inputMethodEngine.isEmpty()
                   ? QStringLiteral("Expansion is off while an input method is active.")
                   : QStringLiteral("Expansion is off while the %1 input method is active.")
                         .arg(facts.inputMethodEngine);
    }
    if (facts.frontAppDisabled || facts.frontAppUninstalled) {
        return QStringLiteral("Expansion is off in this application.");
    }
    if (facts.pausedManually || facts.pausedTemporarily) {
        return QStringLiteral("Expansion is paused.");
    }
    if (enabled || facts.activeWindow) {
        return QString();
    }
    return QStringLiteral("Expansion is off.");
}

void StatusSupervisor::tick() {
    // The tick asks the display server and the system on the main thread,
    // which also reads the keys: the typing trace says how long it took.
    const auto started = std::chrono::steady_clock::now();
    tickOnce();
    if (platform::typingTraceOn()) {
        platform::typingTrace("status tick %.1f ms", std::chrono::duration<double, std::milli>(
                                                         std::chrono::steady_clock::now() - started)
                                                         .count());
    }
}

void StatusSupervisor::tickOnce() {
    if (capture_.isInstalled() && !capture_.isHealthy()) {
        const auto now = clock_.now();
        if (!nextRepair_ || now >= *nextRepair_) {
            nextRepair_ = now + kRepairInterval;
            const bool repaired = capture_.repair();
            if (listener_.recordStatusChange) {
                listener_.recordStatusChange(QStringLiteral("TAP-RETRY keyboard=%1")
                                                 .arg(repaired ? QStringLiteral("valid")
                                                               : QStringLiteral("FAILED")));
            }
        }
    }
    updateStatus(false);
}

bool StatusSupervisor::isEnabledForKey() {
    if (updateStatusCalled_ && !before_.canMonitor)
        updateStatus(false);
    return isEnabled_;
}

void StatusSupervisor::updateStatus(bool force) {
    if (!statusIconUpdateEnabled_) {
        return;
    }
    const StatusFacts facts = factsSource_.currentFacts();
    Inputs now;
    now.axTrusted = facts.captureWorks();
    now.canMonitor = !facts.secureInput();
    now.paused = facts.pausedManually || facts.pausedTemporarily;
    now.activeWindow = facts.activeWindow;
    now.frontAppUninstalled = facts.frontAppUninstalled;
    now.frontAppDisabled = facts.frontAppUninstalled || facts.frontAppDisabled;
    now.unsafeInputMode = facts.unsafeInputMode();
    now.keyDebugging = facts.debugKeys >= 2;

    // Our own window blocks expansion from its second evaluation on.
    bool windowOk = true;
    if (now.activeWindow) {
        windowOk = windowCounter_ == 0;
        ++windowCounter_;
    } else {
        windowCounter_ = 0;
    }
    const bool enabled = now.axTrusted && now.canMonitor && !facts.pausedManually &&
                         !now.frontAppDisabled && windowOk && !now.unsafeInputMode;
    TapAction action = TapAction::None;
    if (capture_.isInstalled()) {
        if (now.frontAppUninstalled || !now.axTrusted) {
            action = TapAction::Remove;
        }
    } else if (enabled) {
        action = TapAction::Install;
    }

    QString changeLetters;
    const struct {
        char name;
        bool before, now;
    } changes[] = {{'A', before_.axTrusted, now.axTrusted},
                   {'M', before_.canMonitor, now.canMonitor},
                   {'P', before_.paused, now.paused},
                   {'W', before_.activeWindow, now.activeWindow},
                   {'D', before_.frontAppDisabled, now.frontAppDisabled},
                   {'U', before_.frontAppUninstalled, now.frontAppUninstalled},
                   {'I', before_.unsafeInputMode, now.unsafeInputMode}};
    if (updateStatusCalled_) {
        for (const auto& change : changes) {
            if (change.before != change.now) {
                changeLetters += QChar::fromLatin1(change.name);
            }
        }
    }
    const bool shortcut = !force && updateStatusCalled_ && changeLetters.isEmpty() &&
                          enabledBefore_ == enabled && before_.keyDebugging == now.keyDebugging &&
                          action == TapAction::None;
    const bool firstEvaluation = !updateStatusCalled_;
    if (!shortcut) {
        QStringList list;
        if (updateStatusCalled_) {
            for (const auto& change : changes) {
                if (change.before != change.now) {
                    QString item = QChar::fromLatin1(change.name) + arrow(change.now);
                    if (change.name == 'W') {
                        item += QStringLiteral(" key=???");
                    }
                    list << item;
                }
            }
            if (before_.keyDebugging != now.keyDebugging) {
                list << QStringLiteral("K") + arrow(now.keyDebugging);
            }
        }
        QString flags;
        flags += letter('A', now.axTrusted);
        flags += letter('M', now.canMonitor);
        flags += letter('P', now.paused);
        flags += letter('W', now.activeWindow);
        flags += letter('D', now.frontAppDisabled);
        flags += letter('U', now.frontAppUninstalled);
        flags += letter('I', now.unsafeInputMode);
        flags += letter('K', now.keyDebugging);
        statusLineHead_ = QStringLiteral("%1(%2): %3%4")
                              .arg(enabled ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED"))
                              .arg(static_cast<int>(action))
                              .arg(flags)
                              .arg(list.isEmpty() ? QString()
                                                  : QStringLiteral(" [%1]").arg(list.join(u' ')));
        lastStatusLine_ = QStringLiteral("%1 - %2").arg(statusLineHead_, facts.frontProcessName);
        if (listener_.recordStatusChange) {
            listener_.recordStatusChange(lastStatusLine_);
        }
        Logger::logWithLevel(Logger::Debug, "Status=%@", lastStatusLine_);

        // Secure-input periods.
        if (updateStatusCalled_ && now.canMonitor != before_.canMonitor) {
            if (listener_.playSound && listener_.secureSoundEnabled &&
                listener_.secureSoundEnabled()) {
                listener_.playSound(now.canMonitor ? QStringLiteral("Tick High")
                                                   : QStringLiteral("Gnarl"));
            }
            if (!now.canMonitor) {
                secureOnStep(facts, false);
            } else if (secureInputSince_) {
                const double seconds = secondsSince(*secureInputSince_);
                cumulativeSecureInputTime_ += seconds;
                secureInputSince_.reset();
                if (listener_.recordStatusChange) {
                    listener_.recordStatusChange(
                        QStringLiteral("SECURE-OFF after %1s").arg(seconds, 0, 'f', 1));
                }
            }
        }
        if (firstEvaluation && !now.canMonitor) {
            secureOnStep(facts, true);
        }
        before_ = now;
        enabledBefore_ = enabled;
        updateStatusCalled_ = true;
    } else {
        // The line names the application in front now, also when nothing
        // else changed (such a change is no status change of its own).
        lastStatusLine_ = QStringLiteral("%1 - %2").arg(statusLineHead_, facts.frontProcessName);
    }

    // Periods without expansion.
    if (!disabledTrackingInitialized_) {
        disabledTrackingInitialized_ = true;
        if (!enabled && !disabledSince_) {
            disabledSince_ = clock_.now();
            ++disabledEpisodeCount_;
        }
    }
    bool stateChanged = false;
    if (enabled) {
        everEnabledSinceLaunch_ = true;
        if (!isEnabled_) {
            if (disabledSince_) {
                const double seconds = secondsSince(*disabledSince_);
                cumulativeDisabledTime_ += seconds;
                longestDisabledGap_ = std::max(longestDisabledGap_, seconds);
                disabledSince_.reset();
            }
            stateChanged = true;
        }
    } else if (isEnabled_) {
        disabledSince_ = clock_.now();
        ++disabledEpisodeCount_;
        stateChanged = true;
    }
    if (stateChanged) {
        isEnabled_ = enabled;
        if (listener_.setTag) {
            listener_.setTag(QStringLiteral("enabled"),
                             enabled ? QStringLiteral("yes") : QStringLiteral("no"));
        }
        QString clearLetters = changeLetters;
        clearLetters.remove(u'W');
        if (!clearLetters.isEmpty() && listener_.clearKeys) {
            listener_.clearKeys(QStringLiteral("(CLR-en%1-%2)")
                                    .arg(QChar(enabled ? u'+' : u'-'))
                                    .arg(changeLetters));
        }
    }

    // The icon and the user's text.
    QString icon;
    if (now.keyDebugging) {
        icon = QStringLiteral("QsmallDis");
    } else if (isEnabled_ && !facts.pausedTemporarily) {
        icon = QStringLiteral("Qsmall");
    } else if (!now.axTrusted) {
        icon = QStringLiteral("QsmallX");
    } else if (now.frontAppDisabled || now.frontAppUninstalled) {
        icon = QStringLiteral("QsmallDis");
    } else if (!now.canMonitor) {
        icon = QStringLiteral("QsmallPW");
    } else if (now.paused) {
        icon = QStringLiteral("QsmallPause");
    } else if (now.activeWindow) {
        icon = QStringLiteral("Qsmall");
    } else {
        icon = QStringLiteral("QsmallDis");
    }
    const QString text = userTextForFacts(facts, isEnabled_);
    if (force || icon != statusIconName_ || text != userStatusText_) {
        statusIconName_ = icon;
        userStatusText_ = text;
        if (listener_.iconChanged) {
            listener_.iconChanged(icon, text);
        }
    }

    // The capture.
    if (action == TapAction::Install) {
        const bool installed = capture_.install();
        if (listener_.recordStatusChange) {
            listener_.recordStatusChange(
                QStringLiteral("TAP-INSTALLED keyboard=%1")
                    .arg(installed ? QStringLiteral("valid") : QStringLiteral("FAILED")));
        }
        nextRepair_ = clock_.now() + kRepairInterval;
    } else if (action == TapAction::Remove) {
        capture_.remove();
        if (listener_.recordStatusChange) {
            listener_.recordStatusChange(QStringLiteral("TAP-REMOVED"));
        }
    }
}

void StatusSupervisor::secureOnStep(const StatusFacts& facts, bool atLaunch) {
    // X does not tell which client holds a grab; the screen locker is known.
    const QString holder =
        facts.screenLocked ? QStringLiteral("screen locker") : QStringLiteral("keyboard grab");
    secureInputSince_ = clock_.now();
    ++secureInputEpisodeCount_;
    secureInputHolderCounts_[holder] += 1;
    if (listener_.setTag) {
        listener_.setTag(QStringLiteral("secureInputHolder"), holder);
        listener_.setTag(QStringLiteral("secureInputCategory"), QStringLiteral("unknown"));
    }
    if (listener_.recordStatusChange) {
        listener_.recordStatusChange(
            QStringLiteral("SECURE-ON%1 holder=%2 (unknown) front=%3")
                .arg(atLaunch ? QStringLiteral(" (already active at launch)") : QString(), holder,
                     facts.frontProcessName.isEmpty() ? QStringLiteral("?")
                                                      : facts.frontProcessName));
    }
}

void StatusSupervisor::setFixedStatusIcon(const QString& name) {
    statusIconUpdateEnabled_ = name.isEmpty();
    if (!name.isEmpty() && name != statusIconName_) {
        statusIconName_ = name;
        Logger::logWithLevel(Logger::Debug, "set fixed icon: %@", name);
        if (listener_.iconChanged) {
            listener_.iconChanged(name, userStatusText_);
        }
    }
}

QString StatusSupervisor::disabledDurationSummary() const {
    if (disabledEpisodeCount_ == 0 && cumulativeDisabledTime_ < 0.01) {
        return QStringLiteral("no disabled episodes recorded");
    }
    const double current = disabledSince_ ? secondsSince(*disabledSince_) : 0.0;
    QString text = QStringLiteral(
                       "Total disabled: %1s across %2 episodes, longest gap: %3s, CLEARs while "
                       "disabled: %4")
                       .arg(current + cumulativeDisabledTime_, 0, 'f', 1)
                       .arg(disabledEpisodeCount_)
                       .arg(std::max(longestDisabledGap_, current), 0, 'f', 1)
                       .arg(clearsWhileDisabled_);
    if (!everEnabledSinceLaunch_ && disabledSince_) {
        QStringList causes;
        if (!before_.axTrusted) causes << QStringLiteral("keyboard capture unavailable");
        if (!before_.canMonitor) causes << QStringLiteral("secure input");
        if (before_.paused) causes << QStringLiteral("paused");
        if (before_.frontAppDisabled) causes << QStringLiteral("front app disabled");
        if (before_.unsafeInputMode) causes << QStringLiteral("unsafe input mode");
        if (before_.activeWindow) causes << QStringLiteral("Quillmate window open");
        text += QStringLiteral(
                    "\nDISABLED FOR ENTIRE SESSION (never enabled since launch) — current cause: "
                    "%1")
                    .arg(causes.isEmpty() ? QStringLiteral("unknown")
                                          : causes.join(QStringLiteral(", ")));
    }
    return text;
}

QString StatusSupervisor::secureInputDurationSummary() const {
    if (secureInputEpisodeCount_ == 0 && cumulativeSecureInputTime_ < 0.01) {
        return QStringLiteral("no secure-input episodes recorded");
    }
    const double running = secureInputSince_ ? secondsSince(*secureInputSince_) : 0.0;
    QStringList holders;
    for (auto it = secureInputHolderCounts_.cbegin(); it != secureInputHolderCounts_.cend(); ++it) {
        holders << QStringLiteral("%1 ×%2").arg(it.key()).arg(it.value());
    }
    return QStringLiteral("Total secure-input: %1s across %2 episodes, holders: %3")
        .arg(cumulativeSecureInputTime_ + running, 0, 'f', 1)
        .arg(secureInputEpisodeCount_)
        .arg(holders.isEmpty() ? QStringLiteral("(unknown)") : holders.join(QStringLiteral(", ")));
}

}  // namespace keystroke::shell
