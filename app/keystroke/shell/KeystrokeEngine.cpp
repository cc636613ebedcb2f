#include "keystroke/shell/KeystrokeEngine.h"
#include "keystroke/ExpansionHistory.h"
#include "model/setlist/RuleUsage.h"

#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <utility>

#include "expansion/AbbreviationExpansionRule.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/ExpansionRule.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMApplicationServices.h"
#include "foundation/system/StartTrace.h"
#include "keystroke/AbbreviationMatcher.h"
#include "keystroke/ApplicationBehaviours.h"
#include "keystroke/ExpansionDecision.h"
#include "keystroke/ExpansionOutput.h"
#include "keystroke/ExpansionOutputDesktop.h"
#include "keystroke/KeystrokeStateMachine.h"
#include "keystroke/LWHotKey.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/LWOutputSink.h"
#include "keystroke/LWPasteboardManager.h"
#include "keystroke/LWPostingQueue.h"
#include "keystroke/QtResumeScheduler.h"
#include "keystroke/RuleProcessing.h"
#include "keystroke/TypingBuffer.h"
#include "keystroke/shell/KeyboardServicesX11.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/scripting/RuleScripting.h"
#include "model/setlist/SetAssignments.h"
#include "model/setlist/SetStorage.h"
#include "platform/x11/ClipboardX11.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/KeyOutputX11.h"
#include "platform/x11/KeyboardLayoutSourceX11.h"
#include "platform/x11/X11WindowSystem.h"

namespace keystroke::shell {

QList<AbbreviationSet*> LoadedSetsRuleSource::setsWithoutHeaders() const {
    QList<AbbreviationSet*> sets;
    for (const auto& set : sets_) {
        sets << set.get();
    }
    return sets;
}

QList<AbbreviationSet*> LoadedSetsRuleSource::activeSetsForApplication(
    const QString& applicationName) const {
    // The user's per-application assignments: the set list's view when it
    // runs, else the loaded sets' own (the start gives the typing road the
    // sets before it makes the set list). The list's order is kept.
    std::optional<QSet<AbbreviationSet*>> assigned;
    if (SetStorage* storage = SetStorage::shared()) {
        storage->assignments().setAssignmentDictionary();
        if (storage->assignments().setAssignmentsInUse()) {
            assigned = ApplicationSets::setsForApplication(applicationName);
        }
    } else {
        assigned = ApplicationSets::assignedSetsAmong(setsWithoutHeaders(), applicationName);
    }
    QList<AbbreviationSet*> sets;
    for (const auto& set : sets_) {
        if (set->setIsEnabled() && (!assigned || assigned->contains(set.get()))) {
            sets << set.get();
        }
    }
    return sets;
}

qsizetype LoadedSetsRuleSource::ruleCountHint() const {
    qsizetype count = 0;
    for (const auto& set : sets_) {
        count += set->list().size();
    }
    return count;
}

// Hands each decision to the output and tells the machine when it is done,
// so that the keys held back for it come back.
class KeystrokeEngine::DecisionSink final : public ExpansionDecisionSink {
  public:
    explicit DecisionSink(KeystrokeEngine& engine) : engine_(engine) {}
    void expand(const ExpansionDecision& decision) override {
        const std::uint64_t serial = decision.serial;
        KeystrokeStateMachine* machine = engine_.machine_.get();
        if (engine_.trace_) {
            engine_.trace_("decision");
        }
        if (!decision.rule || !engine_.output_) {
            if (machine != nullptr) {
                machine->decisionFinished(serial, false);
            }
            return;
        }
        ExpansionOutputRequest request;
        engine_.ruleBeingOutput_ = decision.rule;
        engine_.matchedBeingOutput_ = decision.matchedText;
        engine_.lastExpansionFront_.facts = decision.application;
        engine_.lastExpansionFront_.settingsApplication.clear();
        // Scripts ask for the terminator while the expansion is in progress.
        engine_.currentTerminator_ = decision.terminator;
        // The timing of this expansion, added to its history entry once it
        // has played.
        engine_.history_->traceExpansion(QStringLiteral("expand"));
        request.rule = AbbreviationExpansionRule::fromAbbreviation(*decision.rule);
        // A literal rule's match is its abbreviation as typed; the rule
        // keeps the text only for regular expressions. A rule expanded by
        // name has nothing typed to remove.
        if (decision.trigger != ExpansionDecision::Trigger::ByName) {
            request.matchedPattern = decision.matchedText.isEmpty() ? decision.rule->abbreviation()
                                                                    : decision.matchedText;
        }
        request.terminator = decision.terminator;
        request.suggestionMatchLength = decision.suggestionMatchLength;
        request.retypeTerminator = decision.retypeTerminator;
        request.typedAfter = decision.typedAfter;
        if (AbbreviationSet* set = decision.rule->containingSet()) {
            request.expansionSound = set->expansionSound();
        }
        // What reached the window after the match (the terminator, on X11,
        // and what was typed before the hold) goes with it, as backspaces
        // before the expansion.
        const int extra = decision.deleteCount - decision.matchLength;
        if (extra > 0 && decision.trigger != ExpansionDecision::Trigger::ByName) {
            request.rule.backspacesBeforeExpansion += extra;
        }
        engine_.output_->expandAbbreviation(
            request, [this, machine, serial, decision](bool expanded) {
                engine_.currentTerminator_ = 0;
                if (engine_.trace_) {
                    engine_.trace_("queued");
                }
                engine_.recordAttempt(decision, expanded);
                if (machine == nullptr) {
                    return;
                }
                if (engine_.queue_->isPaused()) {
                    // The program still plays: the decision ends once it has
                    // played out, so that the keys held for it come after it.
                    engine_.finishWhenIdle_.push_back({serial, expanded});
                    return;
                }
                ++engine_.lastExpansionFront_.count;
                engine_.history_->traceExpansion(QStringLiteral("done"));
                machine->decisionFinished(serial, expanded);
            });
    }
    void cancel(std::uint64_t) override {
        if (engine_.output_) {
            engine_.output_->userInputDuringPreparation();
        }
    }
    bool takeAlong(std::uint64_t, const QString& typed) override {
        return engine_.output_ && engine_.output_->takeAlongBeforeOutput(typed);
    }
    bool playing(std::uint64_t) const override {
        return engine_.output_ && !engine_.output_->isPreparing() && engine_.queue_->isPaused();
    }
    bool mend(std::uint64_t serial, int backspaces, const QString& text) override {
        if (!engine_.output_) {
            return false;
        }
        // Finished again once the mend played, like the program before it.
        engine_.finishWhenIdle_.push_back({serial, true, true});
        if (engine_.output_->mendTypedOn(backspaces, text)) {
            return true;
        }
        engine_.finishWhenIdle_.pop_back();
        return false;
    }
    void finishLater(std::uint64_t serial) override {
        engine_.finishLaterSerial_ = serial;
        // The keys are on their way from the server: a short look again.
        engine_.finishLaterTimer_.start(std::chrono::milliseconds(10));
    }
    void cancelFinishLater() override { engine_.finishLaterTimer_.stop(); }
    void checkFocusLater(std::uint64_t) override {
        // The window manager moves the focus within some tens of
        // milliseconds: a short look again.
        engine_.focusCheckTimer_.start(std::chrono::milliseconds(10));
    }

  private:
    KeystrokeEngine& engine_;
};

// What the state machine asks of the application: whether expansion is
// possible now, and whether a key is one of our global shortcuts (those
// never count as typing).
class KeystrokeEngine::Environment final : public KeystrokeEnvironment {
  public:
    std::function<bool()> canExpandNow;
    std::function<bool()> pauseEnded;
    bool canExpand() override { return !canExpandNow || canExpandNow(); }
    bool temporaryPauseEnded() override { return pauseEnded && pauseEnded(); }
    bool isHotKey(int keyCode, std::uint32_t carbonModifiers) override {
        return LWHotKey::activeHotKeyWithKeyCodeCarbonModifiers(keyCode, carbonModifiers) !=
               nullptr;
    }
};

KeystrokeEngine::KeystrokeEngine(KeyboardServicesX11& keyboard, const platform::Clock& clock,
                                 KeystrokeEngineOptions options)
    : keyboard_(keyboard), clock_(clock), trace_(std::move(options.trace)) {
    if (keyboard_.capture() == nullptr || keyboard_.output() == nullptr) {
        return;
    }
    // Keys are translated with the layout the X server has now.
    LWKeyboard::setLayoutSource(keyboard_.layouts());
    // The window system on the program's own display tells which
    // application is in front: its sets and settings apply, and nothing
    // expands in our own windows. The facts are read once now and again
    // whenever the active window changes, so the keystroke path never asks
    // the X server itself.
    windows_ = platform::x11::openApplicationWindowSystem();
    clipboard_ = std::make_unique<platform::x11::ClipboardX11>();
    matcher_ = std::make_unique<AbbreviationMatcher>(source_);
    front_ = std::make_unique<FrontApplicationTracker>(
        windows_.get(), options.ownProcess != 0 ? options.ownProcess : ::getpid());
    front_->refresh();
    if (!windows_->available()) {
        Logger::logWithLevel(Logger::Warning,
                             "keystrokes: no window system; the front application stays unknown");
    }
    windows_->setChangeHandler([this](platform::DesktopChange change) {
        // A started application changes nothing in front by itself (its
        // window taking the keyboard is a change of its own); the front
        // window closing does (the window manager may not announce a new
        // active window at once).
        if (change != platform::DesktopChange::Started) {
            refreshFrontNow();
        }
    });
    // A part that the layout can no longer type when it plays is pasted.
    outputSink_ = std::make_unique<LWOutputSink>(
        *keyboard_.output(),
        [this](const QString& text) {
            if (output_) {
                output_->pasteWhilePlaying(text);
            }
        },
        LWOutputSink::UserReplay{});
    outputSink_->setPlayedHandler([this] {
        // Keys the user types while the held ones are given back come after
        // the expansion, not in the middle of it.
        if (machine_ && !finishWhenIdle_.empty()) {
            machine_->outputPlayed();
        }
    });
    outputSink_->setIdleHandler([this] {
        std::vector<PendingFinish> finished;
        finished.swap(finishWhenIdle_);
        if (!finished.empty() && history_) {
            history_->traceExpansion(QStringLiteral("done"));
        }
        for (const PendingFinish& decision : finished) {
            // An expansion is told as done once its program played out (and a
            // pasted part was read), not when it was decided.
            if (!decision.mend) {
                ++lastExpansionFront_.count;
            }
            if (machine_) {
                machine_->decisionFinished(decision.serial, decision.expanded);
            }
        }
    });
    scheduler_ = std::make_unique<QtResumeScheduler>();
    queue_ = std::make_unique<LWPostingQueue>(clock_, *outputSink_, *scheduler_);
    pasteboard_ = std::make_unique<LWPasteboardManager>(*clipboard_, clock_, qtTimerFactory());
    // The keeper saves by the user's clipboard settings from now on, also
    // periodically when the user set an interval for that.
    pasteboard_->startWithUserDefaults(LWDefaults::userDefaults());
    platform::x11::KeyOutputX11* keyOutput = keyboard_.output();
    ExpansionOutputEnvironment environment = desktopOutputEnvironment(
        [keyOutput](const QString& text) { return keyOutput->canTypeText(text); },
        QMApplicationServices::askUser, [this](const QString& name) { return expandByName(name); });
    if (platform::x11::InputCaptureX11* capture = keyboard_.capture()) {
        environment.sinceLastPersonKey = [capture] { return capture->sinceLastUserKeyPress(); };
    }
    if (options.outputSettings) {
        environment.settings = std::move(options.outputSettings);
    }
    // The application whose per-application settings each expansion goes
    // by, for the "frontApplication" command.
    environment.settings = [this, settings = std::move(environment.settings)] {
        OutputSettings read = settings();
        lastExpansionFront_.settingsApplication = read.applicationIdentifier;
        return read;
    };
    history_ = std::make_unique<ExpansionHistory>(*matcher_, clock_);
    // The expansion log writes once the user made its folder.
    history_->openExpansionLog();
    // The rule object processes its own expansion: the typed case and Caps
    // Lock reach it there.
    environment.process = [this](const ExpansionRule& rule, const QString& pattern) {
        ProcessedExpansion processed =
            ruleBeingOutput_ && ruleBeingOutput_->abbreviation() == rule.abbreviation &&
                    ruleProcessingInstalled()
                ? processAbbreviation(*ruleBeingOutput_, rule, pattern)
                : processWithExpansionProcessor(rule, pattern);
        if (processed.cancellation && expansionCancelled_) {
            expansionCancelled_();
        }
        return processed;
    };
    // Each expansion counts in the rule's and the application's figures,
    // joins the recent rules and is written to the expansion log.
    environment.expanded = [this](const ExpansionRule& rule, qsizetype expansionLength) {
        expandedLength_ = expansionLength;
        const AbbreviationPtr expanded = std::exchange(ruleBeingOutput_, nullptr);
        if (!expanded || expanded->abbreviation() != rule.abbreviation) {
            return;
        }
        RuleUsage::countExpansion(*expanded,
                                  std::uint64_t(std::max<qsizetype>(expansionLength, 0)));
        history_->logExpansion(*expanded, TypingBuffer::buffer().string(), front_->facts());
        history_->addToRecentAbbreviations(expanded, std::exchange(matchedBeingOutput_, QString()));
    };
    output_ = std::make_unique<ExpansionOutput>(*queue_, *pasteboard_, std::move(environment));
    sink_ = std::make_unique<DecisionSink>(*this);
    finishLaterTimer_.setSingleShot(true);
    QObject::connect(&finishLaterTimer_, &QTimer::timeout, [this] {
        if (machine_) {
            machine_->decisionFinished(finishLaterSerial_, true);
        }
    });
    focusCheckTimer_.setSingleShot(true);
    QObject::connect(&focusCheckTimer_, &QTimer::timeout, [this] {
        if (machine_) {
            machine_->checkFocusSettled();
        }
    });
    machine_ = std::make_unique<KeystrokeStateMachine>(*keyboard_.capture(), TypingBuffer::buffer(),
                                                       *matcher_, *front_, *sink_, clock_);
    machine_->setSettingsLoader(&KeystrokeSettings::fromDefaults);
    environment_ = std::make_unique<Environment>();
    machine_->setEnvironment(environment_.get());
    keyboard_.setStarter(
        [this] {
            QString reason;
            const bool started = machine_->start(&reason);
            if (!started) {
                Logger::logWithLevel(Logger::Warning, "keystrokes: %@", reason);
            }
            return started;
        },
        [this] { machine_->stop(); });
    // Scripts expand a rule as if its abbreviation had just been typed.
    RuleScripting::setRuleExpander([this](const AbbreviationPtr& rule) {
        clearKeys(QStringLiteral("script expansion"));
        return expandChosenRule(rule, 0);
    });
}

KeystrokeEngine::~KeystrokeEngine() {
    RuleScripting::setRuleExpander({});
    if (windows_) {
        windows_->setChangeHandler({});
    }
    keyboard_.remove();
    keyboard_.setStarter({}, {});
    if (machine_) {
        // The layout source goes with the keyboard services.
        LWKeyboard::setLayoutSource(nullptr);
    }
    machine_.reset();
    output_.reset();
    pasteboard_.reset();
    queue_.reset();
    outputSink_.reset();
}

// Each attempt joins the history of the last ten, with the options the
// processor chose.
void KeystrokeEngine::recordAttempt(const ExpansionDecision& decision, bool expanded) {
    static bool firstAttempt = true;
    if (std::exchange(firstAttempt, false)) {
        foundation::startStamp("first expansion recorded");
    }
    if (!history_ || !decision.rule) {
        return;
    }
    QVariantMap options;
    if (output_ && expanded) {
        for (const char* key :
             {"exp_clipboard", "exp_restore", "exp_sound", "exp_backspace", "exp_next"}) {
            if (const std::optional<QString> value =
                    output_->expansionOptionForKey(QLatin1String(key))) {
                options.insert(QLatin1String(key), *value);
            }
        }
    }
    QString entry = QStringLiteral("expanded");
    if (!expanded) {
        // A cancelled expansion still counts among the recent rules, with
        // what was typed for it (the cancel has emptied the typing buffer).
        history_->addToRecentAbbreviations(decision.rule, decision.matchedText);
        const std::optional<QString> cause = ExpansionProcessor::expansionCancellationType();
        entry = cause ? QStringLiteral("expansion cancelled (%1)").arg(*cause)
                      : QStringLiteral("expansion cancelled");
    }
    history_->recordExpansionHistory(entry, decision.rule.get(), decision.context, options);
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch());
    history_->recordAttempt(
        {QDateTime::fromMSecsSinceEpoch(since.count()), entry, decision.rule->uuid(),
         decision.matchedText.isEmpty() ? decision.rule->abbreviation() : decision.matchedText,
         expanded ? std::exchange(expandedLength_, -1) : -1});
}

void KeystrokeEngine::setCanExpand(std::function<bool()> canExpand) {
    if (environment_) {
        environment_->canExpandNow = std::move(canExpand);
    }
}

void KeystrokeEngine::setTemporaryPauseEnded(std::function<bool()> pauseEnded) {
    if (environment_) {
        environment_->pauseEnded = std::move(pauseEnded);
    }
}

void KeystrokeEngine::setSets(QList<AbbreviationSetPtr> sets) {
    source_.setSets(std::move(sets));
    if (matcher_) {
        matcher_->flushAbbreviations();
        // The index for the window in front starts building now, on its
        // own thread, rather than at the next keystroke.
        if (front_) {
            matcher_->checkAbbreviations(front_->facts(), front_->isOwnApplication());
        }
    }
}

bool KeystrokeEngine::expandByName(const QString& abbreviation, QString* why) {
    if (!machine_) {
        if (why != nullptr) {
            *why = QStringLiteral("expansion is not available");
        }
        return false;
    }
    refreshFrontNow();
    return machine_->expandByName(abbreviation, why);
}

bool KeystrokeEngine::typingBeforeTheFirstExpansion(
    std::chrono::milliseconds quiet, platform::Clock::Monotonic keysAwaitedSince) const {
    if (!machine_ || lastExpansionFront_.count > 0) {
        return false;
    }
    if (machine_->hasOutstandingDecision()) {
        return true;
    }
    const platform::Clock::Monotonic last =
        std::max(keysAwaitedSince, machine_->lastPersonKeyAt().value_or(keysAwaitedSince));
    return clock_.now() - last < quiet;
}

QString KeystrokeEngine::keyHistory() const {
    return matcher_ ? matcher_->keyHistoryForReport() : QString();
}

void KeystrokeEngine::refreshFrontNow() {
    // The keys may go to another window now (the desktop said so), or a
    // window of ours (quick search) has just given the keyboard back, which
    // a window manager announces in its own time. Ask the server now.
    if (front_ && front_->refresh() && machine_) {
        // What was typed belongs to the window it was typed in, however
        // the keyboard moved.
        machine_->clearKeys(QStringLiteral("(CLR-focus)"));
    }
}

bool KeystrokeEngine::expandChosenRule(std::shared_ptr<Abbreviation> rule,
                                       std::int64_t suggestionMatchLength) {
    refreshFrontNow();
    return machine_ && machine_->expandChosenRule(std::move(rule), suggestionMatchLength);
}

void KeystrokeEngine::clearKeys(const QString& reason) {
    if (machine_) {
        machine_->clearKeys(reason);
    }
}

void KeystrokeEngine::cancelExpansion() {
    if (output_) {
        output_->cancelAbbreviationSequence();
    }
}

InputFormHooks KeystrokeEngine::inputFormHooks() {
    InputFormHooks hooks;
    platform::x11::InputCaptureX11* capture = keyboard_.capture();
    if (capture == nullptr || !machine_) {
        return hooks;
    }
    hooks.formOpening = [this] { machine_->setInputFormOpen(true); };
    hooks.releaseKeyHold = [this, capture](unsigned long formWindow) {
        machine_->setInputFormOpen(true);
        // The form has the keyboard: keys typed into it pass from now on.
        // Those held so far, and those of a keyboard that still types into
        // the user's window, were meant for that window and come back there
        // after the expansion.
        capture->letKeysPassKeepingHeld(formWindow);
    };
    hooks.takeKeyHold = [this, capture] {
        if (machine_->hasOutstandingDecision()) {
            capture->holdUserKeys();
        }
        machine_->setInputFormOpen(false);
    };
    hooks.holdKeysTypedAfter = [this, capture](unsigned long serverTime) {
        // The form stays open for the machine: the keys typed from here on
        // come back as given-back keys after the expansion.
        if (machine_->hasOutstandingDecision()) {
            capture->holdKeysTypedAfter(serverTime);
        }
    };
    hooks.timeSinceLastKey = [capture] { return capture->sinceLastUserKeyPress(); };
    hooks.keepKeysHeld = [capture](std::chrono::milliseconds atLeast) {
        if (capture->holdTimeLeft() < atLeast)
            capture->setHoldTimeLeft(atLeast);
    };
    return hooks;
}

}  // namespace keystroke::shell
