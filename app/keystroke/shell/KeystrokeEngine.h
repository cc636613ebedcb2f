#pragma once
// The keystroke road of the running application, put together: the capture
// feeds the state machine, which matches the typed text against the loaded
// sets and hands each decision to the expansion output, which deletes the
// abbreviation and types or pastes the expansion through the posting queue.
// The status supervision starts and stops it through the keyboard services.
#include <QList>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <sys/types.h>

#include "expansion/InputFormSession.h"
#include "keystroke/ActiveRuleSource.h"
#include "keystroke/ExpansionDecision.h"
#include "keystroke/OutputSettings.h"
#include "model/AbbreviationSet.h"
#include "platform/Clock.h"

struct ExpansionRule;
class Abbreviation;

namespace platform::x11 {
class ClipboardX11;
class X11WindowSystem;
}  // namespace platform::x11

namespace keystroke {

class ExpansionHistory;
struct ExpansionDecision;
class AbbreviationMatcher;
class ExpansionOutput;
class FrontApplicationTracker;
class KeystrokeStateMachine;
class LWOutputSink;
class LWPasteboardManager;
class LWPostingQueue;
class QtResumeScheduler;
}  // namespace keystroke

namespace keystroke::shell {

class KeyboardServicesX11;

// The matcher's view of the loaded sets: the enabled sets the user assigned
// to the application (all of them where none are assigned).
class LoadedSetsRuleSource final : public ActiveRuleSource {
  public:
    void setSets(QList<AbbreviationSetPtr> sets) { sets_ = std::move(sets); }
    QList<AbbreviationSet*> setsWithoutHeaders() const override;
    QList<AbbreviationSet*> activeSetsForApplication(const QString& applicationName) const override;
    qsizetype ruleCountHint() const override;

  private:
    QList<AbbreviationSetPtr> sets_;
};

// What differs from the running application when an engine runs inside a
// test or a measurement program, whose own windows receive the expansions.
struct KeystrokeEngineOptions {
    // The process whose windows count as our own (never expanded into);
    // 0: this process.
    pid_t ownProcess = 0;
    // The output settings of each expansion; empty: the front application's.
    std::function<OutputSettings()> outputSettings;
    // Hears the steps of each expansion ("decision", "queued") as they
    // happen, for measurements.
    std::function<void(const char* step)> trace;
};

class KeystrokeEngine {
  public:
    // Takes over starting and stopping of the keyboard's capture.
    KeystrokeEngine(KeyboardServicesX11& keyboard, const platform::Clock& clock,
                    KeystrokeEngineOptions options = {});
    ~KeystrokeEngine();
    KeystrokeEngine(const KeystrokeEngine&) = delete;
    KeystrokeEngine& operator=(const KeystrokeEngine&) = delete;

    bool isReady() const { return machine_ != nullptr; }
    // Whether expansion is possible now (the status supervision's answer);
    // without one, always.
    void setCanExpand(std::function<bool()> canExpand);
    // Asked when an abbreviation is recognised: true when a temporary pause
    // was on, which that abbreviation ends instead of expanding.
    void setTemporaryPauseEnded(std::function<bool()> pauseEnded);
    // Told when an expansion is cancelled while it is processed: a
    // temporary pause ends then.
    void setExpansionCancelled(std::function<void()> cancelled) {
        expansionCancelled_ = std::move(cancelled);
    }
    void setSets(QList<AbbreviationSetPtr> sets);
    bool expandByName(const QString& abbreviation, QString* why = nullptr);
    // Inserts a rule chosen in quick search by the ordinary expansion road,
    // replacing the last `suggestionMatchLength` typed characters.
    bool expandChosenRule(std::shared_ptr<Abbreviation> rule, std::int64_t suggestionMatchLength);
    void clearKeys(const QString& reason);
    void cancelExpansion();

    // What the input form needs of the keystroke road: while the form is
    // open the user's keys go to it (the hold is let go and the machine
    // leaves them alone); before the output they are held again.
    InputFormHooks inputFormHooks();
    // The clipboard keeper (the application hands the clipboard over to the
    // clipboard manager through it when it quits).
    LWPasteboardManager* pasteboard() const { return pasteboard_.get(); }
    LWPostingQueue* queue() const { return queue_.get(); }
    KeystrokeStateMachine* machine() const { return machine_.get(); }
    // The rules expanded most recently (quick search's "last 3" reads them).
    ExpansionHistory* history() const { return history_.get(); }
    // The window and application each expansion was made for: the front
    // as the decision read it, and the application whose per-application
    // settings the output went by (empty until the output read them).
    struct ExpansionFront {
        FrontApplicationFacts facts;
        QString settingsApplication;
        std::uint64_t count = 0;  // expansions so far, each once its output played out
    };
    const ExpansionFront& lastExpansionFront() const { return lastExpansionFront_; }
    // Whether the person is typing and nothing has expanded yet: a decision
    // is open, or a key came within `quiet` (the keys awaited since
    // `keysAwaitedSince` count as one then). The start puts its windows
    // together once this is false, so that the first expansion is not held
    // up behind them.
    bool typingBeforeTheFirstExpansion(std::chrono::milliseconds quiet,
                                       platform::Clock::Monotonic keysAwaitedSince) const;
    // The recent key events in short notation, as reports show them.
    QString keyHistory() const;
    // What the engine knows of the application in front (kept up to date
    // as the keyboard moves); null when the engine is not ready.
    const FrontApplicationTracker* front() const { return front_.get(); }
    // Reads the application in front again now (the keyboard focus moved,
    // or moved into or out of one of our own windows, which the window
    // system may not announce); the typing buffer is emptied when the keys
    // now go to another window.
    void refreshFrontNow();
    // The whole-word terminator typed after the abbreviation being expanded
    // now, as a text; empty between expansions and for rules without one.
    QString currentWholeWordTerminator() const {
        return currentTerminator_ != 0 ? QString(QChar(currentTerminator_)) : QString();
    }

    platform::x11::ClipboardX11* clipboard() const { return clipboard_.get(); }

  private:
    class DecisionSink;
    void recordAttempt(const ExpansionDecision& decision, bool expanded);
    class Environment;

    KeyboardServicesX11& keyboard_;
    const platform::Clock& clock_;
    LoadedSetsRuleSource source_;
    std::unique_ptr<platform::x11::X11WindowSystem> windows_;
    std::unique_ptr<platform::x11::ClipboardX11> clipboard_;
    std::unique_ptr<AbbreviationMatcher> matcher_;
    std::unique_ptr<FrontApplicationTracker> front_;
    std::unique_ptr<LWOutputSink> outputSink_;
    std::unique_ptr<QtResumeScheduler> scheduler_;
    std::unique_ptr<LWPostingQueue> queue_;
    std::unique_ptr<LWPasteboardManager> pasteboard_;
    std::unique_ptr<ExpansionOutput> output_;
    std::unique_ptr<DecisionSink> sink_;
    std::unique_ptr<Environment> environment_;
    std::unique_ptr<KeystrokeStateMachine> machine_;
    std::unique_ptr<ExpansionHistory> history_;
    // The rule of the decision being output: counted when the output
    // reports its expansion.
    AbbreviationPtr ruleBeingOutput_;
    QString matchedBeingOutput_;     // what was typed for it
    qsizetype expandedLength_ = -1;  // what the output put in its place
    char16_t currentTerminator_ = 0;
    ExpansionFront lastExpansionFront_;
    std::function<void(const char*)> trace_;
    std::function<void()> expansionCancelled_;
    // Decisions whose program was still playing when it was queued.
    struct PendingFinish {
        std::uint64_t serial = 0;
        bool expanded = false;
        bool mend = false;  // a mend of keys typed on during the program
    };
    std::vector<PendingFinish> finishWhenIdle_;
    // A decision whose output's keys were still coming back is finished
    // again a moment later.
    QTimer finishLaterTimer_;
    QTimer focusCheckTimer_;
    std::uint64_t finishLaterSerial_ = 0;
};

}  // namespace keystroke::shell
