#pragma once
// The expansion output on the simulated session with a fake clock: the
// posting queue's passes and the clipboard keeper's timers run in time
// order when the test lets time pass.
#include <QImage>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "keystroke/ExpansionOutput.h"
#include "keystroke/LWOutputSink.h"
#include "platform/sim/FakeClock.h"
#include "platform/sim/InputSimSession.h"
#include "platform/sim/KeyOutputSim.h"

namespace output_test {

using namespace std::chrono_literals;

// One timeline for the queue's next pass and every manager timer.
class Timeline {
  public:
    explicit Timeline(platform::sim::FakeClock& clock) : clock_(clock) {}

    struct Entry {
        platform::Clock::Monotonic when;
        std::function<void()> fire;
    };
    int add(std::chrono::nanoseconds after, std::function<void()> fire) {
        const int id = next_++;
        entries_[id] = Entry{clock_.now() + after, std::move(fire)};
        return id;
    }
    void remove(int id) { entries_.erase(id); }
    bool has(int id) const { return entries_.contains(id); }

    // Lets time pass up to `limit`, firing what falls due in order.
    void run(std::chrono::nanoseconds limit = 10s) {
        const auto end = clock_.now() + limit;
        while (!entries_.empty()) {
            auto first = std::ranges::min_element(
                entries_, [](const auto& a, const auto& b) { return a.second.when < b.second.when; });
            if (first->second.when > end)
                break;
            if (first->second.when > clock_.now())
                clock_.advance(first->second.when - clock_.now());
            auto fire = std::move(first->second.fire);
            entries_.erase(first);
            fire();
        }
        if (clock_.now() < end)
            clock_.advance(end - clock_.now());
    }

  private:
    platform::sim::FakeClock& clock_;
    std::map<int, Entry> entries_;
    int next_ = 0;
};

class TimelineScheduler final : public keystroke::ResumeScheduler {
  public:
    explicit TimelineScheduler(Timeline& timeline) : timeline_(timeline) {}
    void schedule(std::chrono::nanoseconds after, std::function<void()> pass) override {
        cancel();
        id_ = timeline_.add(after, std::move(pass));
    }
    void cancel() override {
        if (id_)
            timeline_.remove(*id_);
        id_.reset();
    }

  private:
    Timeline& timeline_;
    std::optional<int> id_;
};

class TimelineTimer final : public keystroke::ManagerTimer {
  public:
    explicit TimelineTimer(Timeline& timeline) : timeline_(timeline) {}
    ~TimelineTimer() override { stop(); }
    void start(std::chrono::nanoseconds after, std::function<void()> fire) override {
        stop();
        id_ = timeline_.add(after, [this, fire = std::move(fire)] {
            id_.reset();
            fire();
        });
    }
    void stop() override {
        if (id_)
            timeline_.remove(*id_);
        id_.reset();
    }
    bool isActive() const override { return id_.has_value() && timeline_.has(*id_); }

  private:
    Timeline& timeline_;
    std::optional<int> id_;
};

inline keystroke::TimerFactory timelineTimers(Timeline& timeline) {
    return [&timeline] { return std::make_unique<TimelineTimer>(timeline); };
}

inline const platform::ClipboardContents& originalClipboard() {
    static const platform::ClipboardContents contents{
        {QStringLiteral("text/plain"), QByteArray("ORIGINAL")},
        {QStringLiteral("application/x-extra"), QByteArray("\x01\x02 extra")}};
    return contents;
}

// The whole output over the simulated session.
struct OutputHarness {
    // With `pasteFallback` the sink pastes what can no longer be typed when
    // it plays, through the output, as the program does.
    explicit OutputHarness(const QString& layout = QStringLiteral("us"), bool pasteFallback = false)
        : session(clock, layout),
          keyOutput(session),
          sink(keyOutput,
               pasteFallback ? keystroke::LWOutputSink::TextFallback(
                                   [this](const QString& text) { output().pasteWhilePlaying(text); })
                             : keystroke::LWOutputSink::TextFallback{},
               {}),
          scheduler(timeline),
          queue(clock, sink, scheduler),
          pasteboard(session.clipboard(), clock, timelineTimers(timeline)) {
        session.start([](const platform::InputEvent&) {});
        keystroke::LWKeyGenerator::setPacingSource([] { return keystroke::KeyPacing{}; });
        environment.settings = [this] { return settings; };
        environment.canTypeText = [this](const QString& text) { return keyOutput.canTypeText(text); };
        environment.mayUse = [this](keystroke::OutputConsentKind kind, const ExpansionRule& rule) {
            consentAsked.push_back(kind);
            return rule.trusted && consent;
        };
        environment.playSound = [this](const QString& sound) { sounds << sound; };
        environment.open = [this](const QString& line) {
            opened << line;
            return true;
        };
        settings.directString = 200;
        settings.restoreDelay = 1.5;
    }
    ~OutputHarness() { keystroke::LWKeyGenerator::setPacingSource({}); }

    keystroke::ExpansionOutput& output() {
        if (!output_)
            output_ = std::make_unique<keystroke::ExpansionOutput>(queue, pasteboard, environment);
        return *output_;
    }

    static ExpansionRule rule(const QString& abbreviation, const QString& expansion) {
        ExpansionRule rule;
        rule.abbreviation = abbreviation;
        rule.expansionString = expansion;
        return rule;
    }

    // Types the abbreviation into the document, expands the rule and lets
    // the output play (and the restore pass). Answers the expansion's result.
    std::optional<bool> expand(const ExpansionRule& rule, const QString& typed,
                               std::chrono::nanoseconds run = 5s) {
        session.userTypes(typed);
        keystroke::ExpansionOutputRequest request;
        request.rule = rule;
        request.matchedPattern = typed;
        std::optional<bool> result;
        output().expandAbbreviation(request, [&result](bool ok) { result = ok; });
        timeline.run(run);
        return result;
    }

    platform::sim::FakeClock clock;
    Timeline timeline{clock};
    platform::sim::InputSimSession session;
    platform::sim::KeyOutputSim keyOutput;
    keystroke::LWOutputSink sink;
    TimelineScheduler scheduler;
    keystroke::LWPostingQueue queue;
    keystroke::LWPasteboardManager pasteboard;
    keystroke::OutputSettings settings;
    keystroke::ExpansionOutputEnvironment environment;
    std::vector<keystroke::OutputConsentKind> consentAsked;
    bool consent = true;
    QStringList sounds;
    QStringList opened;

  private:
    std::unique_ptr<keystroke::ExpansionOutput> output_;
};

}  // namespace output_test
