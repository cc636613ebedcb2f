#include "expansion/InputFormSession.h"

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "platform/FocusControl.h"

#include <algorithm>

namespace {
bool formOpen = false;

struct OpenFlag {
    OpenFlag() { formOpen = true; }
    ~OpenFlag() { formOpen = false; }
};
}  // namespace

InputFormSession::InputFormSession(std::shared_ptr<InputFormPresenter> presenter,
                                   std::shared_ptr<platform::FocusControl> focus,
                                   InputFormHooks hooks, LWDefaults* defaults)
    : presenter_(std::move(presenter)),
      focus_(std::move(focus)),
      hooks_(std::move(hooks)),
      defaults_(defaults),
      values_(defaults) {}

bool InputFormSession::isActive() {
    return formOpen;
}

void InputFormSession::wait(std::chrono::milliseconds duration) {
    if (hooks_.wait && duration.count() > 0) {
        hooks_.wait(duration);
    }
}

void InputFormSession::setSpecialContext(const QString& key, const QVariant& value) {
    if (hooks_.setSpecialContext) {
        hooks_.setSpecialContext(key, value);
    }
}

bool InputFormSession::askForInputFields(const QStringList& keys,
                                         const ExpansionVariables& presets) {
    if (keys.isEmpty()) {
        return true;
    }
    if (formOpen) {
        Logger::logWithLevel(Logger::Trace, "input form already open; %d fields not asked",
                             int(keys.size()));
        return false;
    }
    if (hooks_.closeMainWindow && !hooks_.closeMainWindow()) {
        Logger::logWithLevel(Logger::Trace, "main window keeps the keyboard: no input form");
        return false;
    }
    const bool pausedBefore = hooks_.isPausedManually && hooks_.isPausedManually();
    if (!pausedBefore && hooks_.togglePause) {
        hooks_.togglePause();
    }
    const bool confirmed = runForm(keys, presets);
    const bool pausedAfter = hooks_.isPausedManually && hooks_.isPausedManually();
    if (pausedAfter != pausedBefore && hooks_.togglePause) {
        hooks_.togglePause();
    }
    if (!confirmed) {
        return false;
    }
    // The keys were held again when the form was confirmed; the window
    // settles before the output.
    wait(delayBeforeOutput);
    return true;
}

bool InputFormSession::runForm(const QStringList& keys, const ExpansionVariables& presets) {
    // Keys typed until the form has the keyboard stay held: let go now they
    // would land in the user's window, inside the abbreviation the
    // expansion is about to remove. The form lets the keys pass once it has
    // the keyboard; those typed before come after the expansion.
    if (hooks_.formOpening) {
        hooks_.formOpening();
    }
    const double delaySeconds =
        std::clamp((defaults_ ? *defaults_ : LWDefaults::userDefaults())
                       .doubleForKeyDefaultValue(
                       QStringLiteral("inputFormDelay"), 0.05),
                   0.0, 1.0);
    wait(std::chrono::milliseconds(qRound(delaySeconds * 1000)));
    if (!waitForTypingPause()) {
        Logger::logWithLevel(Logger::Trace,
                             "the person typed on without a pause: no input form, the "
                             "abbreviation stays");
        return false;
    }

    InputFormRun run;
    run.rows = FormRowModel::rowsForKeys(keys, presets, [this](const QString& key) {
        return values_.valueForKey(key);
    });
    run.userTime = hooks_.triggeringKeyTime ? hooks_.triggeringKeyTime() : 0;
    run.hooks = &hooks_;
    postprocessing_.clear();
    rememberedWindow_ = userWindow();
    run.userWindow = rememberedWindow_;
    setSpecialContext(QStringLiteral("input form fields"), int(run.rows.size()));

    InputFormResult result;
    {
        OpenFlag open;
        result = presenter_->runForm(run);
    }
    // From the confirmation on, keys typed are held for after the
    // expansion: the keyboard is on its way back to the user's window,
    // where they would land inside the abbreviation.
    if (result.confirmed && hooks_.takeKeyHold) {
        hooks_.takeKeyHold();
    }
    if (!result.confirmed) {
        Logger::logWithLevel(Logger::Trace, result.userWindowClosed
                                                ? "input form cancelled: its window was closed"
                                                : "input form cancelled");
        // Where the keyboard goes after our window closes is the desktop's
        // choice: give it back to the user's window all the same.
        // The keys held for the expansion go back there next.
        if (focus_ && rememberedWindow_ != 0 && !result.userWindowClosed) {
            focus_->restoreWindow(rememberedWindow_, restoreTimeout);
        }
        return false;
    }

    setSpecialContext(QStringLiteral("input form switched"),
                      result.windowWasSwitched ? QStringLiteral("yes") : QStringLiteral("no"));
    if (!result.eventLog.isEmpty()) {
        setSpecialContext(QStringLiteral("input form events"), result.eventLog);
    }
    for (qsizetype i = 0; i < run.rows.size() && i < result.values.size(); ++i) {
        values_.setValueForKey(result.values[i], run.rows[i].key);
        if (i < result.needsPostprocessing.size() && result.needsPostprocessing[i]) {
            postprocessing_.insert(run.rows[i].key);
        }
    }
    values_.save();

    // Always check that the user's window has the keyboard again before
    // anything is typed: on X11 where it goes when our window closes is the
    // window manager's choice. The values stay saved for a retry.
    if (rememberedWindow_ != 0) {
        const bool restored = focus_->restoreWindow(rememberedWindow_, restoreTimeout);
        Logger::logWithLevel(Logger::Trace, "RESTORE: %d", restored ? 1 : 0);
        if (!restored) {
            Logger::logWithLevel(Logger::Trace,
                                 "cannot expand because the original situation could not be "
                                 "restored.");
            if (hooks_.playFailureSound) {
                hooks_.playFailureSound();
            }
            return false;
        }
    } else if (focus_ && focus_->available()) {
        Logger::logWithLevel(Logger::Trace, "no window had the keyboard when the form opened");
    }
    return true;
}

bool InputFormSession::waitForTypingPause() {
    if (!hooks_.timeSinceLastKey || !hooks_.wait)
        return true;
    // How much longer than the next look the keys stay held.
    constexpr std::chrono::milliseconds holdMargin{1000};
    std::chrono::milliseconds waited{0};
    for (;;) {
        const std::chrono::milliseconds since = hooks_.timeSinceLastKey();
        if (since >= typingPause)
            return true;
        if (waited >= typingPauseLimit)
            return false;
        const std::chrono::milliseconds step =
            std::min(typingPause - since, typingPauseLimit - waited);
        if (hooks_.keepKeysHeld)
            hooks_.keepKeysHeld(step + holdMargin);
        wait(step);
        waited += step;
    }
}

unsigned long InputFormSession::userWindow() {
    if (!focus_ || !focus_->available()) {
        return 0;
    }
    // The window the expansion was made for. The active window alone will
    // not do: a window manager names it only when it moved the keyboard
    // itself, and the last form may have given the keyboard back past it.
    if (hooks_.frontWindow) {
        if (const unsigned long window = hooks_.frontWindow(); window != 0) {
            return window;
        }
    }
    return focus_->currentWindow();
}

std::optional<QString> InputFormSession::placeholderForKey(const QString& key) {
    return values_.valueForKey(key);
}

bool InputFormSession::placeholderNeedsPostprocessing(const QString& key) {
    const bool needs = postprocessing_.contains(key);
    Logger::logWithLevel(Logger::Trace, "?? postprocess (%d)", needs ? 1 : 0);
    return needs;
}
