// Measures how fast typed output reaches a window: a 100-character text of
// Latin, German and French letters with a dash, the euro sign, Greek and
// arrows, typed into a small receiving window of this program, 30 runs per
// keyboard layout. Prints the median and the 95th percentile from the first
// posted event to the last character received, once for the text posted in
// one go and once through the posting queue for several pauses after each
// text part, and the sum of the pauses the queue schedules for the text.
//
// Run by hand on an X server of its own (it changes the layout):
//   Xvfb :77 -noreset -nolisten tcp &
//   QT_QPA_PLATFORM=xcb quillmate_measure_output :77 [runs]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>
#include <vector>

#include "keystroke/LWOutputSink.h"
#include "keystroke/LWPostingQueue.h"
#include "keystroke/QtResumeScheduler.h"
#include "platform/Clock.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/KeyOutputX11.h"
#include "platform/x11/KeyboardLayoutSourceX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// The same length in characters every layout has, for comparison: no spare
// keycode, so no keymap change that the receiver must compile first.
const QString kPlainText = QStringLiteral(
    "Greetings from Cologne, street - fashion pupil naive heart: 5 EUR l to infinity anger oil "
    "evil, alre");

const QString kText = QString::fromUtf8(
    "Grüße aus Köln, Straße — façon élève naïve cœur: 5 € λ→∞ Ärger Öl Übel, déjà ça Noël! "
    "Gare du Nord!!");

struct Layout {
    const char* name;
    const char* layouts;
    unsigned group;
};

struct Figures {
    double median = 0;
    double p95 = 0;
    int wrong = 0;
};

Figures figuresOf(std::vector<double> times, int wrong) {
    Figures figures;
    figures.wrong = wrong;
    if (times.empty())
        return figures;
    std::ranges::sort(times);
    figures.median = times[times.size() / 2];
    const std::size_t index = std::min(times.size() - 1, (times.size() * 95 + 99) / 100 - 1);
    figures.p95 = times[index];
    return figures;
}

class Measurement {
  public:
    explicit Measurement(QByteArray display) : display_(std::move(display)) {}

    bool open() {
        controller_ = XOpenDisplay(display_.constData());
        if (!controller_) {
            std::fprintf(stderr, "cannot open display %s\n", display_.constData());
            return false;
        }
        QString error;
        layouts_ = platform::x11::KeyboardLayoutSourceX11::open(display_, &error);
        if (layouts_)
            capture_ = platform::x11::InputCaptureX11::open(display_, clock_, &error);
        if (capture_ && capture_->start([](const platform::InputEvent&) {}))
            output_ = platform::x11::KeyOutputX11::open(display_, *layouts_, capture_.get(),
                                                        dir_.filePath("spare-keycodes"), &error);
        if (!output_) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
        receiver_.resize(1200, 40);
        receiver_.show();
        QObject::connect(&receiver_, &QLineEdit::textChanged, [this](const QString& text) {
            if (text == expected_)
                received_ = std::chrono::steady_clock::now();
        });
        waitFor([] { return false; }, 300);
        return true;
    }
    ~Measurement() {
        output_.reset();
        capture_.reset();
        if (controller_)
            XCloseDisplay(controller_);
    }

    bool useLayout(const Layout& layout) {
        const int before = layouts_->changeCount();
        if (QProcess::execute(QStringLiteral("setxkbmap"),
                              {QStringLiteral("-display"), QString::fromLocal8Bit(display_),
                               QString::fromLatin1(layout.layouts)}) != 0)
            return false;
        XkbLockGroup(controller_, XkbUseCoreKbd, layout.group);
        XSync(controller_, False);
        waitFor([&] { return layouts_->changeCount() > before; }, 1000);
        return layouts_->currentLayout() != nullptr;
    }

    // Milliseconds until the text arrived, or nothing when it arrived wrong.
    std::optional<double> typeDirect(const QString& text = kText) {
        return measure(text, [&] {
            output_->beginOutputRun();
            output_->postText(text);
            output_->endOutputRun();
        });
    }

    std::optional<double> typeThroughQueue(double partDelay) {
        keystroke::LWOutputSink sink(*output_, {}, {});
        keystroke::QtResumeScheduler scheduler;
        keystroke::LWPostingQueue queue(clock_, sink, scheduler);
        keystroke::PostingDelays delays;
        delays.partDelay = partDelay;
        return measure(kText, [&] {
            queue.pauseEvents();
            queue.postKeyboardString(kText, 0, delays);
            queue.resumeEvents();
        });
    }

  private:
    template <typename Condition>
    static bool waitFor(Condition condition, int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return condition();
    }

    template <typename Typing>
    std::optional<double> measure(const QString& text, Typing type) {
        expected_ = text;
        receiver_.clear();
        XSetInputFocus(controller_, Window(receiver_.winId()), RevertToParent, CurrentTime);
        XSync(controller_, False);
        waitFor([&] { return receiver_.hasFocus(); }, 1000);
        received_.reset();
        const auto start = std::chrono::steady_clock::now();
        type();
        if (!waitFor([&] { return received_.has_value(); }, 2000)) {
            std::fprintf(stderr, "  wrong: %s\n", qPrintable(receiver_.text()));
            return std::nullopt;
        }
        // Every run starts with empty spare keycodes, as after the settle
        // time, so each one pays for mapping its characters.
        waitFor([] { return false; }, 20);
        output_->restoreSpareKeycodes();
        return std::chrono::duration<double, std::milli>(*received_ - start).count();
    }

    QByteArray display_;
    Display* controller_ = nullptr;
    platform::SystemClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<platform::x11::KeyboardLayoutSourceX11> layouts_;
    std::unique_ptr<platform::x11::InputCaptureX11> capture_;
    std::unique_ptr<platform::x11::KeyOutputX11> output_;
    QLineEdit receiver_;
    std::optional<std::chrono::steady_clock::time_point> received_;
    QString expected_;
};

template <typename Run>
Figures repeat(int runs, Run run) {
    std::vector<double> times;
    int wrong = 0;
    for (int i = 0; i < runs; ++i) {
        if (const auto time = run())
            times.push_back(*time);
        else
            ++wrong;
    }
    return figuresOf(std::move(times), wrong);
}

double scheduledPauses(double partDelay) {
    struct NullSink : keystroke::PostingSink {
        bool canPost() const override { return true; }
        void postKey(const keystroke::PostedKey&) override {}
        void replayUserEvent(const keystroke::PostedKey&) override {}
    } sink;
    struct NullScheduler : keystroke::ResumeScheduler {
        void schedule(std::chrono::nanoseconds, std::function<void()>) override {}
        void cancel() override {}
    } scheduler;
    platform::SystemClock clock;
    keystroke::LWPostingQueue queue(clock, sink, scheduler);
    keystroke::PostingDelays delays;
    delays.partDelay = partDelay;
    queue.pauseEvents();
    queue.postKeyboardString(kText, 0, delays);
    const auto& pauses = queue.scheduledDelays();
    return std::accumulate(pauses.begin(), pauses.end(), 0.0) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
    // The receiving window lives on the measured display too.
    if (argc > 1)
        qputenv("DISPLAY", argv[1]);
    const QByteArray display = qgetenv("DISPLAY");
    QApplication application(argc, argv);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    const std::vector<double> partDelays{0, 0.001, 0.002, 0.005, 0.01};

    std::printf("text: %lld UTF-16 units; scheduled pauses per part delay:\n",
                static_cast<long long>(kText.size()));
    for (const double delay : partDelays)
        std::printf("  part delay %5.3f s: %6.2f ms\n", delay, scheduledPauses(delay));
    std::printf("  default %5.3f s: %6.2f ms\n", keystroke::PostingDelays::defaultPartDelay,
                scheduledPauses(keystroke::PostingDelays::defaultPartDelay));

    Measurement measurement(display);
    if (!measurement.open())
        return 1;
    const Layout layouts[] = {
        {"us", "us", 0}, {"de", "de", 0}, {"fr", "fr", 0}, {"us+de (2nd group)", "us,de", 1}};
    std::printf("\n%-18s %-16s %10s %10s %6s\n", "layout", "how", "median ms", "p95 ms", "wrong");
    for (const Layout& layout : layouts) {
        if (!measurement.useLayout(layout)) {
            std::fprintf(stderr, "cannot set layout %s\n", layout.layouts);
            return 1;
        }
        const auto print = [&](const QString& how, const Figures& figures) {
            std::printf("%-18s %-16s %10.2f %10.2f %6d\n", layout.name, qPrintable(how),
                        figures.median, figures.p95, figures.wrong);
            std::fflush(stdout);
        };
        print(QStringLiteral("plain, in one go"),
              repeat(runs, [&] { return measurement.typeDirect(kPlainText); }));
        print(QStringLiteral("in one go"), repeat(runs, [&] { return measurement.typeDirect(); }));
        for (const double delay : partDelays) {
            print(QStringLiteral("queue, %1 s").arg(delay),
                  repeat(runs, [&] { return measurement.typeThroughQueue(delay); }));
        }
    }
    measurement.useLayout({"us", "us", 0});
    return 0;
}
