// The keystroke path on the simulated platform: from a raw key event of the
// capture through the state machine (translation, typing buffer, matcher,
// decision) against the bare matcher call on the same buffer.
//
// BM_KeystrokePath: 10,000 literal rules in 5 sets and 200 regular-expression
// rules, all assigned to the front application; typed texts end in
// abbreviations, pattern triggers and plain words. Counters: `median_us` (per
// keystroke, key down and up), `matcher_median_us` (the bare
// matchingAbbreviationInBuffer on the buffer the keystroke left),
// `x_baseline` (their ratio) and `added_x` (what the state machine adds, in
// units of the matcher's own time; at most 2).
//
// BM_SwitchWithManyRules: 100,000 literal rules in 10 sets; the front
// application switches between applications with different sets while the
// user types. Counters: `longest_keystroke_us` during the switches (on a
// loaded machine this includes being descheduled), `switch_keystroke_median_us`
// (the keystroke that starts the build),
// `sync_rebuild_us` (collecting and building the index on the keystroke
// path, as a synchronous rebuild would), and `x_baseline` (their ratio).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QCoreApplication>

#include "common/BenchTiming.h"
#include "common/RuleGenerator.h"
#include "keystroke/AbbreviationMatcher.h"
#include "keystroke/ActiveRuleSource.h"
#include "keystroke/ApplicationBehaviours.h"
#include "keystroke/KeystrokeStateMachine.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/TypingBuffer.h"
#include "platform/KeyCodes.h"
#include "platform/KeyboardLayout.h"
#include "platform/sim/FakeClock.h"
#include "platform/sim/InputSimSession.h"

namespace {

using namespace bench_rules;
using namespace std::chrono_literals;

class Source final : public keystroke::ActiveRuleSource {
  public:
    QList<AbbreviationSet*> setsWithoutHeaders() const override { return order; }
    QList<AbbreviationSet*> activeSetsForApplication(const QString& name) const override {
        return assigned.value(name);
    }
    qsizetype ruleCountHint() const override { return hint; }
    QList<AbbreviationSet*> order;
    QMap<QString, QList<AbbreviationSet*>> assigned;
    qsizetype hint = 0;
};

class FinishingSink final : public keystroke::ExpansionDecisionSink {
  public:
    void expand(const keystroke::ExpansionDecision& decision) override {
        ++decisions;
        machine->decisionFinished(decision.serial, false);
    }
    keystroke::KeystrokeStateMachine* machine = nullptr;
    int decisions = 0;
};

// The events of typing a text on the layout: key down and up per press.
std::vector<platform::InputEvent> eventsFor(const platform::KeyboardLayout& layout, const QString& text) {
    std::vector<platform::InputEvent> events;
    for (const char32_t character : text.toUcs4()) {
        for (const platform::KeyPress& press : platform::keyPressesForCharacter(layout, character)) {
            platform::InputEvent event;
            event.keyCode = press.keyCode;
            event.modifierFlags = platform::keys::eventFlagsFromCarbon(press.modifiers);
            event.kind = platform::InputEvent::Kind::KeyDown;
            events.push_back(event);
            event.kind = platform::InputEvent::Kind::KeyUp;
            events.push_back(event);
        }
    }
    return events;
}

struct Road {
    Road()
        : session(clock),
          matcher(source),
          buffer(std::make_shared<TypingBufferEnvironment>(), clock),
          front(nullptr, 1),
          machine(session, buffer, matcher, front, sink, clock) {
        LWKeyboard::setLayoutSource(&session.layouts());
        sink.machine = &machine;
        machine.start();
    }
    ~Road() { LWKeyboard::setLayoutSource(nullptr); }
    void setFront(const QString& name, pid_t pid) {
        keystroke::FrontApplicationFacts facts;
        facts.pid = pid;
        facts.window = 0x400000u + unsigned(pid);
        facts.className = name;
        front.setFacts(facts);
    }
    // One keystroke (down and up) through the machine; its nanoseconds.
    double keystroke(platform::InputEvent down, platform::InputEvent up) {
        clock.advance(40ms);
        down.time = clock.now();
        up.time = clock.now() + 1ms;
        const std::int64_t start = nowNanoseconds();
        machine.handle(down);
        machine.handle(up);
        return double(nowNanoseconds() - start);
    }

    platform::sim::FakeClock clock;
    platform::sim::InputSimSession session;
    Source source;
    keystroke::AbbreviationMatcher matcher;
    TypingBuffer buffer;
    keystroke::FrontApplicationTracker front;
    FinishingSink sink;
    keystroke::KeystrokeStateMachine machine;
};

void BM_KeystrokePath(benchmark::State& state) {
    const GeneratedRules rules = generateRules(5, 2000, 200, 400);
    Road road;
    for (const auto& set : rules.sets)
        road.source.order.append(set.get());
    road.source.order.append(rules.regexSet.get());
    road.source.assigned.insert(QStringLiteral("Editor"), road.source.order);
    road.source.hint = rules.literal.size();
    road.matcher.setBuildsInBackground(false);
    road.setFront(QStringLiteral("Editor"), 100);
    const auto layout = road.session.layouts().currentLayout();
    std::vector<std::vector<platform::InputEvent>> texts;
    for (const QString& typed : rules.typed)
        texts.push_back(eventsFor(*layout, typed));
    platform::InputEvent click;
    click.kind = platform::InputEvent::Kind::ButtonUp;
    click.button = 1;
    // Warm: the index, the compiled patterns.
    for (const auto& events : texts) {
        road.machine.handle(click);
        for (std::size_t i = 0; i + 1 < events.size(); i += 2)
            road.keystroke(events[i], events[i + 1]);
    }

    std::vector<double> pathTimes;
    std::vector<double> matcherTimes;
    std::size_t next = 0;
    for (auto _ : state) {
        // Each text is typed after a click into the text, as a person
        // starts a new sentence somewhere.
        road.machine.handle(click);
        const auto& events = texts[next++ % texts.size()];
        for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
            pathTimes.push_back(road.keystroke(events[i], events[i + 1]));
            const QString buffer = road.buffer.string();
            const std::int64_t start = nowNanoseconds();
            benchmark::DoNotOptimize(road.matcher.matchingAbbreviationInBuffer(buffer));
            matcherTimes.push_back(double(nowNanoseconds() - start));
        }
    }
    const double path = median(pathTimes);
    const double bare = median(matcherTimes);
    state.counters["median_us"] = path / 1000.0;
    state.counters["matcher_median_us"] = bare / 1000.0;
    state.counters["x_baseline"] = path / bare;
    // What the state machine adds to the matcher's own time, in units of it.
    state.counters["added_x"] = (path - bare) / bare;
    state.counters["decisions"] = road.sink.decisions;
}
BENCHMARK(BM_KeystrokePath)->Iterations(bench_smoke::iterations(3000))->Unit(benchmark::kMillisecond);

void BM_SwitchWithManyRules(benchmark::State& state) {
    const GeneratedRules rules = generateRules(10, 10000, 10, 64);
    Road road;
    for (const auto& set : rules.sets)
        road.source.order.append(set.get());
    road.source.hint = rules.literal.size();
    // Each application its own mix of sets, so every switch needs an index.
    QStringList applications;
    for (int a = 0; a < 8; ++a) {
        const QString name = QStringLiteral("App%1").arg(a);
        QList<AbbreviationSet*> sets;
        for (int s = 0; s < 10; ++s)
            if (s != a)
                sets.append(rules.sets[std::size_t(s)].get());
        road.source.assigned.insert(name, sets);
        applications.append(name);
    }
    const auto layout = road.session.layouts().currentLayout();
    const std::vector<platform::InputEvent> events = eventsFor(*layout, rules.typed.front());

    // The synchronous rebuild: collecting and building on the keystroke path.
    road.matcher.setBuildsInBackground(false);
    std::vector<double> syncTimes;
    for (int a = 0; a < 4; ++a) {
        road.matcher.flushAbbreviations();
        road.setFront(applications[a], 200 + a);
        syncTimes.push_back(road.keystroke(events[0], events[1]));
    }
    road.matcher.setBuildsInBackground(true);

    std::vector<double> duringSwitch;
    std::vector<double> firstAfterSwitch;
    std::vector<double> all;
    int round = 0;
    for (auto _ : state) {
        road.matcher.flushAbbreviations();
        road.setFront(applications[round % applications.size()], 300 + round);
        ++round;
        // Type until the new index is in place, and a little more.
        for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
            const double time = road.keystroke(events[i], events[i + 1]);
            all.push_back(time);
            if (i == 0)
                firstAfterSwitch.push_back(time);
            if (!road.matcher.isReady() || i < 2)
                duringSwitch.push_back(time);
        }
        road.matcher.waitUntilReady();
    }
    const double longest = *std::max_element(duringSwitch.begin(), duringSwitch.end());
    const double sync = median(syncTimes);
    state.counters["longest_keystroke_us"] = longest / 1000.0;
    state.counters["median_us"] = median(all) / 1000.0;
    // The keystroke that finds the switch and starts the build.
    state.counters["switch_keystroke_median_us"] = median(firstAfterSwitch) / 1000.0;
    state.counters["sync_rebuild_us"] = sync / 1000.0;
    state.counters["x_baseline"] = longest / sync;
}
BENCHMARK(BM_SwitchWithManyRules)->Iterations(bench_smoke::iterations(20))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    installBenchServices();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
