#pragma once
// The keystroke road of the running application, put together: the capture
// feeds the state machine, which matches the typed text against the loaded
// sets and hands each decision to the expansion output, which deletes the
// abbreviation and types or pastes the expansion through the posting queue.
// The status supervision starts and stops it through the keyboard services.
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "keystroke/ActiveRuleSource.h"
#include "model/AbbreviationSet.h"
#include "platform/Clock.h"

struct ExpansionRule;
class Abbreviation;

namespace platform::x11 {
class ClipboardX11;
class X11WindowSystem;
}  // namespace platform::x11

namespace keystroke {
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
// to the application (all of them where none are assigned, or when no set
// list runs).
class LoadedSetsRuleSource final : public ActiveRuleSource {
  public:
    void setSets(QList<AbbreviationSetPtr> sets) { sets_ = std::move(sets); }
    QList<AbbreviationSet*> setsWithoutHeaders() const override;
    QList<AbbreviationSet*> activeSetsForApplication(const QString& applicationName) const override;
    qsizetype ruleCountHint() const override;

  private:
    QList<AbbreviationSetPtr> sets_;
};

class KeystrokeEngine {
  public:
    // Takes over starting and stopping of the keyboard's capture.
    KeystrokeEngine(KeyboardServicesX11& keyboard, const platform::Clock& clock);
    ~KeystrokeEngine();
    KeystrokeEngine(const KeystrokeEngine&) = delete;
    KeystrokeEngine& operator=(const KeystrokeEngine&) = delete;

    bool isReady() const { return machine_ != nullptr; }
    // Whether expansion is possible now (the status supervision's answer);
    // without one, always.
    void setCanExpand(std::function<bool()> canExpand);
    void setSets(QList<AbbreviationSetPtr> sets);
    bool expandByName(const QString& abbreviation);
    void clearKeys(const QString& reason);
    void cancelExpansion();

  private:
    class DecisionSink;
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
};

}  // namespace keystroke::shell
