#pragma once
// The keystroke road of one simulated session: the simulated user types into
// a document, the capture hands the keys to the state machine, which asks a
// matcher over real rule and set objects and hands its decisions to a
// recording output that can play them into the document (deleting, typing
// the expansion and the terminator as our own output) and finish them.
#include <QMap>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <memory>
#include <vector>

#include "keystroke/AbbreviationMatcher.h"
#include "keystroke/ActiveRuleSource.h"
#include "keystroke/ApplicationBehaviours.h"
#include "keystroke/ExpansionDecision.h"
#include "keystroke/KeystrokeStateMachine.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/TypingBuffer.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/RuleModelTestSupport.h"
#include "platform/KeyCodes.h"
#include "platform/sim/FakeClock.h"
#include "platform/sim/InputSimSession.h"

namespace capture_test {

// Sets in order; an application name maps to its sets, every other name to
// the sets assigned to no application.
class FakeRuleSource final : public keystroke::ActiveRuleSource {
  public:
    QList<AbbreviationSet*> setsWithoutHeaders() const override {
        QList<AbbreviationSet*> sets;
        for (const auto& set : sets_)
            sets.append(set.get());
        return sets;
    }
    QList<AbbreviationSet*> activeSetsForApplication(const QString& name) const override {
        ++asked;
        if (assigned.contains(name))
            return assigned.value(name);
        return unassigned;
    }

    // A set of rules (abbreviation → expansion), each whole-word or not.
    AbbreviationSet* addSet(const QString& name, const QList<std::pair<QString, QString>>& rules,
                            bool wholeWord, bool regex = false, bool assignToNone = true) {
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(name);
        set->setRegExSet(regex);
        QList<AbbreviationPtr> list;
        for (const auto& [abbreviation, expansion] : rules) {
            AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
            rule->setWholeWord(wholeWord);
            list.append(rule);
        }
        set->setList(list);
        for (const AbbreviationPtr& rule : list) {
            rule->setContainingSet(set.get());
            rule->setStatus(Abbreviation::StatusFine);
        }
        sets_.push_back(set);
        if (assignToNone)
            unassigned.append(set.get());
        return set.get();
    }

    QMap<QString, QList<AbbreviationSet*>> assigned;
    QList<AbbreviationSet*> unassigned;
    mutable int asked = 0;

  private:
    std::vector<std::shared_ptr<AbbreviationSet>> sets_;
};

// Records decisions; plays each into the simulated document as the output
// would (backspaces, the expansion as text, the terminator and what was
// typed before the hold again) either at once or when the test says so.
class PlayingSink final : public keystroke::ExpansionDecisionSink {
  public:
    explicit PlayingSink(platform::sim::InputSimSession& session) : session_(session) {}
    void expand(const keystroke::ExpansionDecision& decision) override {
        decisions.push_back(decision);
        if (playAtOnce)
            play();
    }
    void cancel(std::uint64_t serial) override { cancelled.append(serial); }
    bool takeAlong(std::uint64_t, const QString& typed) override {
        if (!takesAlong)
            return false;
        takenAlong += typed;
        return true;
    }
    bool playing(std::uint64_t) const override { return playsOwnKeys; }
    bool mend(std::uint64_t, int backspaces, const QString& text) override {
        mends.push_back({backspaces, text});
        return true;
    }
    void checkFocusLater(std::uint64_t) override { ++focusLooks; }

    // Plays the newest decision and finishes it.
    void play() {
        const keystroke::ExpansionDecision& d = decisions.back();
        using namespace platform::keys;
        for (int i = 0; i < d.deleteCount + int(takenAlong.size()); ++i)
            session_.deliverOwnKey(kKeyDelete, 0, platform::KeyDirection::DownUp, 22);
        session_.deliverOwnText(d.rule->expansionString(), 250);
        if (d.retypeTerminator && d.terminatorKeyCode >= 0) {
            session_.deliverOwnKey(d.terminatorKeyCode, d.terminatorFlags,
                                   platform::KeyDirection::DownUp);
        } else if (d.retypeTerminator) {
            session_.deliverOwnText(QString(QChar(d.terminator)), 252);
        }
        // Text typed again after the expansion; a Return in it goes as the
        // key, as the output types it.
        const QStringList lines = d.typedAfter.split(u'\r');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                session_.deliverOwnKey(platform::keys::kKeyReturn, 0,
                                       platform::KeyDirection::DownUp);
            if (!lines[i].isEmpty())
                session_.deliverOwnText(lines[i], 251);
        }
        if (!takenAlong.isEmpty())
            session_.deliverOwnText(takenAlong, 253);
        takenAlong.clear();
        // The application's output ends its run, which asks for the held
        // keys, before it reports the decision done.
        if (releaseBeforeFinishing)
            session_.releaseUserKeys();
        if (machine)
            machine->decisionFinished(d.serial, true);
    }

    keystroke::KeystrokeStateMachine* machine = nullptr;
    bool playAtOnce = true;
    bool releaseBeforeFinishing = false;
    // The output takes along what was typed before it began (false: it has
    // begun).
    bool takesAlong = false;
    QString takenAlong;
    // The test types the output's own keys itself (its program plays):
    // keys landing among them go on the tape, and its mends are recorded.
    bool playsOwnKeys = false;
    std::vector<std::pair<int, QString>> mends;  // backspaces, text
    std::vector<keystroke::ExpansionDecision> decisions;
    QList<std::uint64_t> cancelled;
    int focusLooks = 0;  // asks to look at the focus again

  private:
    platform::sim::InputSimSession& session_;
};

// Everything of one session, wired as the application wires it.
struct Road {
    // `windows`: where the front is read again on demand (none: the facts
    // set here stay until a test changes them).
    explicit Road(const QString& layout = QStringLiteral("us"),
                  platform::WindowSystem* windows = nullptr)
        : session(clock, layout),
          matcher(source),
          buffer(std::make_shared<TypingBufferEnvironment>(), clock),
          front(windows, getpid()),
          sink(session),
          machine(session, buffer, matcher, front, sink, clock) {
        LWKeyboard::setLayoutSource(&session.layouts());
        matcher.setBuildsInBackground(false);
        sink.machine = &machine;
        keystroke::FrontApplicationFacts facts;
        facts.pid = 4242;
        facts.window = 0x600001;
        facts.className = QStringLiteral("Kate");
        facts.title = QStringLiteral("notes.txt");
        facts.focusedRole = QStringLiteral("unknown");
        front.setFacts(facts);
        machine.start();
    }
    ~Road() {
        machine.stop();
        LWKeyboard::setLayoutSource(nullptr);
    }
    void inApplication(const QString& className, pid_t pid) {
        keystroke::FrontApplicationFacts facts = front.facts();
        facts.className = className;
        facts.pid = pid;
        facts.window = 0x600000 + unsigned(pid);
        front.setFacts(facts);
    }
    QString document() const { return const_cast<Road*>(this)->session.document().text(); }

    app_test::RecordingRuleServices services;
    platform::sim::FakeClock clock;
    platform::sim::InputSimSession session;
    FakeRuleSource source;
    keystroke::AbbreviationMatcher matcher;
    TypingBuffer buffer;
    keystroke::FrontApplicationTracker front;
    PlayingSink sink;
    keystroke::KeystrokeStateMachine machine;
};

}  // namespace capture_test
