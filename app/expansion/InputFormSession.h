#pragma once
// The input form as the expansion processor sees it: given the keys of an
// expansion's input fields and their presets, it closes the main window,
// pauses expansion, shows the form (through a presenter that the window side
// provides; it lets the user's keys pass once it has the keyboard), remembers
// what was confirmed,
// hands the keyboard back to the window the user was typing in and checks
// that it has it before the expansion is typed, and restores what it changed.
//
// What other parts must provide comes in as InputFormHooks; a hook left empty
// does nothing (and answers "not paused", "main window closed"). The capture
// fills releaseKeyHold/takeKeyHold/holdKeysTypedAfter/timeSinceLastKey/
// releaseAllPressedKeys/triggeringKeyTime.
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>

#include "expansion/ExpansionServices.h"
#include "expansion/FormRowModel.h"
#include "expansion/FormValueStore.h"

namespace platform {
class FocusControl;
}

struct InputFormHooks {
    // Closes the main window; false when it (or one of its sheets) keeps the
    // keyboard, and no form may be shown.
    std::function<bool()> closeMainWindow;
    std::function<bool()> isPausedManually;
    std::function<void()> togglePause;
    // The capture: once the form (its window `formWindow`) has the
    // keyboard, the keys that go to it pass; those held so far, and those
    // of a keyboard that still types into the user's window, are given back
    // after the expansion (or after a cancel). Asked again when the form
    // gets the keyboard later; 0 for the window: every key passes. Hold
    // them all again before the output.
    std::function<void(unsigned long formWindow)> releaseKeyHold;
    std::function<void()> takeKeyHold;
    // The form is confirmed by the person's key or click at this server
    // time (0: unknown): from then on their keys are held for after the
    // expansion, and so are those that reached the form after that moment.
    std::function<void(unsigned long serverTime)> holdKeysTypedAfter;
    // How long ago the person last pressed a key, wherever it went; empty:
    // the form does not wait for a pause in their typing.
    std::function<std::chrono::milliseconds()> timeSinceLastKey;
    // While the form waits for that pause, the keys typed on stay held for
    // at least this long from now (the hold's own limit would give them
    // back into the abbreviation).
    std::function<void(std::chrono::milliseconds)> keepKeysHeld;
    // A form is about to open: keys that reach a window from now on are the
    // form's, not typing that overtakes the expansion.
    std::function<void()> formOpening;
    // Sends a release for every key the capture saw pressed and not released.
    std::function<void()> releaseAllPressedKeys;
    // The server time of the key that started the expansion (0: unknown).
    std::function<unsigned long()> triggeringKeyTime;
    // The window the user's keys go to now, as the program reads it for
    // every expansion (0: none known). Empty: the focus control's answer.
    std::function<unsigned long()> frontWindow;
    // The expansion's diagnostic context ("input form fields" and others).
    std::function<void(const QString& key, const QVariant& value)> setSpecialContext;
    // The failure sound (when the keyboard cannot go back to the user's window).
    std::function<void()> playFailureSound;
    // Waits without blocking the event loop; empty: no wait.
    std::function<void(std::chrono::milliseconds)> wait;
};

// One run of the form as the window side gets it.
struct InputFormRun {
    QList<FormRow> rows;
    unsigned long userTime = 0;
    // The window the answer goes to (0: none known): the form is cancelled
    // once it is closed.
    unsigned long userWindow = 0;
    const InputFormHooks* hooks = nullptr;
};

// What the window side gives back: for a confirmed form one value per row, in
// row order, and whether the processor evaluates it as expansion text.
struct InputFormResult {
    bool confirmed = false;
    QStringList values;
    QList<bool> needsPostprocessing;
    bool windowWasSwitched = false;
    QString eventLog;
    // Cancelled because the window the answer was for was closed.
    bool userWindowClosed = false;
};

class InputFormPresenter {
  public:
    virtual ~InputFormPresenter() = default;
    // Builds the form, opens it, takes the keyboard, runs it modally and
    // closes it.
    virtual InputFormResult runForm(const InputFormRun& run) = 0;
};

class InputFormSession final : public ExpansionInputForm {
  public:
    static constexpr std::chrono::milliseconds restoreTimeout{500};
    static constexpr std::chrono::milliseconds delayBeforeOutput{100};
    // Keys typed on without a pause after the abbreviation belong to the
    // user's window, however long the typing goes on: the form takes the
    // keyboard only once the person has not pressed a key for this long,
    // and the keys stay held meanwhile, to come after the expansion. A
    // person who types on past the limit is not waiting for a form: it is
    // not shown, the abbreviation stays and the keys follow it as typed.
    static constexpr std::chrono::milliseconds typingPause{300};
    static constexpr std::chrono::milliseconds typingPauseLimit{10000};

    InputFormSession(std::shared_ptr<InputFormPresenter> presenter,
                     std::shared_ptr<platform::FocusControl> focus, InputFormHooks hooks,
                     LWDefaults* defaults = nullptr);

    // True while a form is open (the keystroke side starts no expansion then).
    static bool isActive();

    bool askForInputFields(const QStringList& keys, const ExpansionVariables& presets) override;
    std::optional<QString> placeholderForKey(const QString& key) override;
    bool placeholderNeedsPostprocessing(const QString& key) override;

    FormValueStore& values() { return values_; }
    // Forgets every value typed into forms so far.
    void forgetFormValues() { values_.forgetFormValues(); }
    // The user's window of the last form (0 when none was known).
    unsigned long rememberedWindow() const { return rememberedWindow_; }

  private:
    bool runForm(const QStringList& keys, const ExpansionVariables& presets);
    unsigned long userWindow();
    void wait(std::chrono::milliseconds duration);
    // False when the person typed on past the limit.
    bool waitForTypingPause();
    void setSpecialContext(const QString& key, const QVariant& value);

    std::shared_ptr<InputFormPresenter> presenter_;
    std::shared_ptr<platform::FocusControl> focus_;
    InputFormHooks hooks_;
    LWDefaults* defaults_;
    FormValueStore values_;
    QSet<QString> postprocessing_;
    unsigned long rememberedWindow_ = 0;
};
