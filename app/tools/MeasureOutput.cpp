// Measures how fast typed output reaches a window: a 100-character text of
// Latin, German and French letters with a dash, the euro sign, Greek and
// arrows, typed into a small receiving window of this program, 30 runs per
// keyboard layout. Prints the median and the 95th percentile from the first
// posted event to the last character received, once for the text posted in
// one go and once through the posting queue for several pauses after each
// text part, and the sum of the pauses the queue schedules for the text.
//
// Then an expansion end to end, on the running program's keystroke road: a
// second user (a master device of its own) types an abbreviation and a blank
// into a text editor of this program; the capture sees the keys, the state
// machine matches a whole-word rule and decides on the blank, the output
// removes the typed text, types a 100-character expansion or pastes a
// 1,000-character one, and gives the clipboard back. Measured from the
// blank's release to the last character visible in the editor; the
// "timing[ms]" line shows where the time goes.
//
// Run by hand on an X server of its own (it changes the layout):
//   Xvfb :77 -noreset -nolisten tcp &
//   QT_QPA_PLATFORM=xcb quillmate_measure_output :77 [runs] [expansion]
// ("expansion" measures only the end-to-end output.)
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMApplicationServices.h"
#include "keystroke/ExpansionOutput.h"
#include "keystroke/LWKeyGenerator.h"
#include "keystroke/LWPasteboardManager.h"
#include "keystroke/OutputSettings.h"
#include "keystroke/shell/KeyboardServicesX11.h"
#include "keystroke/shell/KeystrokeEngine.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "keystroke/LWOutputSink.h"
#include "keystroke/LWPostingQueue.h"
#include "keystroke/QtResumeScheduler.h"
#include "platform/Clock.h"
#include "platform/x11/ClipboardX11.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/KeyOutputX11.h"
#include "platform/x11/KeyboardLayoutSourceX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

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


// A second master device whose test keyboard types like a person at a
// second keyboard.
class SecondKeyboard {
  public:
    explicit SecondKeyboard(const QByteArray& displayName)
        : display_(XOpenDisplay(displayName.constData())) {
        if (!display_)
            return;
        removeMaster();
        XIAddMasterInfo add{};
        add.type = XIAddMaster;
        add.name = const_cast<char*>("qmmeasure");
        add.send_core = True;
        add.enable = True;
        XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(display_, False);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(devices[i].name, "qmmeasure XTEST keyboard") == 0)
                device_ = XOpenDevice(display_, XID(devices[i].deviceid));
        }
        XIFreeDeviceInfo(devices);
    }
    ~SecondKeyboard() {
        if (!display_)
            return;
        if (device_)
            XCloseDevice(display_, device_);
        removeMaster();
        XCloseDisplay(display_);
    }
    bool ready() const { return device_ != nullptr; }
    // The second keyboard has a focus of its own.
    void focus(unsigned long window) {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == XIMasterKeyboard &&
                std::strcmp(devices[i].name, "qmmeasure keyboard") == 0)
                XISetFocus(display_, devices[i].deviceid, Window(window), CurrentTime);
        }
        XIFreeDeviceInfo(devices);
        XSync(display_, False);
    }
    void key(unsigned keycode, bool down) {
        XTestFakeDeviceKeyEvent(display_, device_, keycode, down ? True : False, nullptr, 0,
                                CurrentTime);
        XSync(display_, False);
    }
    void type(std::initializer_list<unsigned> keycodes) {
        for (const unsigned keycode : keycodes) {
            XTestFakeDeviceKeyEvent(display_, device_, keycode, True, nullptr, 0, CurrentTime);
            XTestFakeDeviceKeyEvent(display_, device_, keycode, False, nullptr, 0, CurrentTime);
        }
        XSync(display_, False);
    }

  private:
    void removeMaster() {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use != XIMasterKeyboard || std::strcmp(devices[i].name, "qmmeasure keyboard"))
                continue;
            XIRemoveMasterInfo remove{};
            remove.type = XIRemoveMaster;
            remove.deviceid = devices[i].deviceid;
            remove.return_mode = XIFloating;
            XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        }
        XIFreeDeviceInfo(devices);
        XSync(display_, False);
    }
    Display* display_ = nullptr;
    XDevice* device_ = nullptr;
};

// The keys of "jkx", "jkp" and the blank sit on the same keycodes in us, de
// and fr.
constexpr unsigned kTypedKeys[] = {44, 45, 53};   // j k x
constexpr unsigned kPastedKeys[] = {44, 45, 33};  // j k p
constexpr unsigned kBlankKeycode = 65;

QString pastedText() {
    QString text;
    while (text.size() < 1000)
        text += kText;
    text.truncate(1000);
    return text;
}

struct Phases {
    double decision = 0;  // the matcher decided (on the blank's press)
    double queued = 0;    // the output program is queued (the clipboard saved first)
    double first = 0;     // the first change of the editor
    double last = 0;      // the last character visible
};

std::shared_ptr<Abbreviation> measuredRule(const QString& abbreviation, const QString& expansion) {
    auto rule = Abbreviation::create();
    rule->setAbbreviation(abbreviation);
    rule->setExpansionWithSavingBlob(expansion, false);
    rule->setExpansionMimeType(QStringLiteral("text/plain"));
    rule->setWholeWord(true);
    return rule;
}

// The running program's keystroke road in this process: the capture, the
// state machine over a set with the two measured rules, the decision and
// the output, with the settings of the "default" application entry.
class ExpansionMeasurement {
  public:
    explicit ExpansionMeasurement(QByteArray display) : display_(std::move(display)) {}
    ~ExpansionMeasurement() {
        engine_.reset();
        keyboard_.reset();
        if (controller_)
            XCloseDisplay(controller_);
    }

    bool open() {
        controller_ = XOpenDisplay(display_.constData());
        if (!controller_ || !user_.ready()) {
            std::fprintf(stderr, "cannot open display %s with a second keyboard\n",
                         display_.constData());
            return false;
        }
        // The pacing and output settings of the "default" entry of the
        // application settings, as stored.
        LWAppSettings::Environment settingsEnvironment;
        settingsEnvironment.resourcePath = QMApplicationServices::appSettingsResourcePath();
        LWAppSettings::setEnvironment(settingsEnvironment);
        const auto defaults = LWAppSettings::settingsForProcessInfo(LWAppSettingsProcessInfo{});
        keystroke::LWKeyGenerator::setPacingSource([defaults] {
            return keystroke::keyPacingFromSettings(*defaults, LWDefaults::userDefaults());
        });
        keyboard_ = std::make_unique<keystroke::shell::KeyboardServicesX11>(
            display_, clock_, dir_.filePath("spare-keycodes"));
        if (!keyboard_->problem().isEmpty()) {
            std::fprintf(stderr, "cannot set up: %s\n", qPrintable(keyboard_->problem()));
            return false;
        }
        keystroke::shell::KeystrokeEngineOptions options;
        options.ownProcess = -1;  // the editor of this program receives the expansions
        options.outputSettings = [defaults] {
            return keystroke::outputSettingsFrom(defaults.get(), LWDefaults::userDefaults());
        };
        options.trace = [this](const char* step) {
            const auto now = std::chrono::steady_clock::now();
            if (std::strcmp(step, "decision") == 0)
                decided_ = now;
            else if (std::strcmp(step, "queued") == 0)
                queued_ = now;
        };
        engine_ = std::make_unique<keystroke::shell::KeystrokeEngine>(*keyboard_, clock_, options);
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(QStringLiteral("Measured"));
        set->setSetIsEnabled(true);
        set->addAbbreviation(measuredRule(QStringLiteral("jkx"), kText));
        set->addAbbreviation(measuredRule(QStringLiteral("jkp"), pastedText()));
        engine_->setSets({set});
        if (!engine_->isReady() || !keyboard_->install()) {
            std::fprintf(stderr, "cannot start the capture\n");
            return false;
        }
        editor_.resize(900, 400);
        editor_.show();
        QObject::connect(&editor_, &QPlainTextEdit::textChanged, [this] {
            const auto now = std::chrono::steady_clock::now();
            if (!firstChange_ && decided_)
                firstChange_ = now;
            if (editor_.toPlainText() == expected_)
                lastChange_ = now;
        });
        auto* original = new QMimeData;
        original->setData(QStringLiteral("text/plain"), "ORIGINAL");
        original->setData(QStringLiteral("application/x-measure-extra"), "extra");
        QGuiApplication::clipboard()->setMimeData(original);
        waitFor([] { return false; }, 300);
        return true;
    }

    bool useLayout(const Layout& layout) {
        platform::x11::KeyboardLayoutSourceX11* layouts = keyboard_->layouts();
        const int before = layouts->changeCount();
        if (QProcess::execute(QStringLiteral("setxkbmap"),
                              {QStringLiteral("-display"), QString::fromLocal8Bit(display_),
                               QString::fromLatin1(layout.layouts)}) != 0)
            return false;
        XkbLockGroup(controller_, XkbUseCoreKbd, layout.group);
        XSync(controller_, False);
        waitFor([&] { return layouts->changeCount() > before; }, 1000);
        return layouts->currentLayout() != nullptr;
    }

    std::optional<Phases> run(bool pasted) {
        editor_.clear();
        XSetInputFocus(controller_, Window(editor_.winId()), RevertToParent, CurrentTime);
        XSync(controller_, False);
        user_.focus(editor_.winId());
        waitFor([&] { return editor_.hasFocus(); }, 1000);
        engine_->clearKeys(QStringLiteral("(CLR-measure)"));
        expected_ = (pasted ? pastedText() : kText) + QLatin1Char(' ');
        decided_.reset();
        queued_.reset();
        firstChange_.reset();
        lastChange_.reset();
        const unsigned* keys = pasted ? kPastedKeys : kTypedKeys;
        for (int i = 0; i < 3; ++i) {
            user_.type({keys[i]});
            waitFor([] { return false; }, 15);
        }
        // The blank: pressed (the decision), then released, which is where
        // the measurement starts.
        user_.key(kBlankKeycode, true);
        user_.key(kBlankKeycode, false);
        const auto released = std::chrono::steady_clock::now();
        if (!waitFor([&] { return lastChange_.has_value() && !engine_->queue()->isPaused(); },
                     5000)) {
            std::fprintf(stderr, "  wrong: %lld characters\n",
                         static_cast<long long>(editor_.toPlainText().size()));
            waitFor([&] { return !engine_->queue()->isPaused(); }, 2000);
            return std::nullopt;
        }
        const auto ms = [&](const std::optional<std::chrono::steady_clock::time_point>& point) {
            return point ? std::chrono::duration<double, std::milli>(*point - released).count() : 0.0;
        };
        Phases phases;
        phases.decision = ms(decided_);
        phases.queued = ms(queued_);
        phases.first = ms(firstChange_);
        phases.last = ms(lastChange_);
        // The clipboard comes back before the next run; every run starts
        // with empty spare keycodes, as after the settle time.
        waitFor([&] { return !engine_->pasteboard()->hasPendingDelayedRestore(); }, 5000);
        waitFor([] { return false; }, 20);
        keyboard_->output()->restoreSpareKeycodes();
        return phases;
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

    QByteArray display_;
    Display* controller_ = nullptr;
    platform::SystemClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<keystroke::shell::KeyboardServicesX11> keyboard_;
    std::unique_ptr<keystroke::shell::KeystrokeEngine> engine_;
    SecondKeyboard user_{display_};
    QPlainTextEdit editor_;
    QString expected_;
    std::optional<std::chrono::steady_clock::time_point> decided_, queued_, firstChange_,
        lastChange_;
};

int measureExpansions(const QByteArray& display, int runs) {
    ExpansionMeasurement measurement(display);
    if (!measurement.open())
        return 1;
    const Layout layouts[] = {
        {"us", "us", 0}, {"de", "de", 0}, {"fr", "fr", 0}, {"us+de (2nd group)", "us,de", 1}};
    std::printf("\nend to end, from the blank's release to the last character visible\n");
    std::printf("%-18s %-8s %10s %10s %6s\n", "layout", "how", "median ms", "p95 ms", "wrong");
    for (const Layout& layout : layouts) {
        if (!measurement.useLayout(layout))
            return 1;
        for (const bool pasted : {false, true}) {
            std::vector<double> last;
            std::vector<double> decision;
            std::vector<double> queued;
            std::vector<double> first;
            int wrong = 0;
            for (int i = 0; i < runs; ++i) {
                if (const auto phases = measurement.run(pasted)) {
                    last.push_back(phases->last);
                    decision.push_back(phases->decision);
                    queued.push_back(phases->queued);
                    first.push_back(phases->first);
                } else {
                    ++wrong;
                }
            }
            const Figures figures = figuresOf(last, wrong);
            std::printf("%-18s %-8s %10.2f %10.2f %6d\n", layout.name, pasted ? "pasted" : "typed",
                        figures.median, figures.p95, figures.wrong);
            std::printf("  timing[ms]: decision %.2f, queued %.2f, first change %.2f, last %.2f "
                        "(medians, from the release; the decision is on the press)\n",
                        figuresOf(decision, 0).median, figuresOf(queued, 0).median,
                        figuresOf(first, 0).median, figures.median);
            std::fflush(stdout);
        }
    }
    measurement.useLayout({"us", "us", 0});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The receiving window lives on the measured display too.
    if (argc > 1)
        qputenv("DISPLAY", argv[1]);
    const QByteArray display = qgetenv("DISPLAY");
    QApplication application(argc, argv);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    if (argc > 3 && std::strcmp(argv[3], "expansion") == 0)
        return measureExpansions(display, runs);
    const std::vector<double> partDelays{0, 0.001, 0.002, 0.005, 0.01};

    std::printf("text: %lld UTF-16 units; scheduled pauses per part delay:\n",
                static_cast<long long>(kText.size()));
    for (const double delay : partDelays)
        std::printf("  part delay %5.3f s: %6.2f ms\n", delay, scheduledPauses(delay));
    std::printf("  default %5.3f s: %6.2f ms\n", keystroke::PostingDelays::defaultPartDelay,
                scheduledPauses(keystroke::PostingDelays::defaultPartDelay));

    {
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
    }
    return measureExpansions(display, runs);
}
