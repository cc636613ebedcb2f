// Measures how fast typed output reaches a window: a 100-character text of
// Latin, German and French letters with a dash, the euro sign, Greek and
// arrows, typed into a small receiving window of this program, 30 runs per
// keyboard layout. Prints the median and the 95th percentile from the first
// posted event to the last character received, once for the text posted in
// one go and once through the posting queue for several pauses after each
// text part, and the sum of the pauses the queue schedules for the text.
//
// Then the whole output of an expansion, end to end: a second user (a master
// device of its own) types an abbreviation and a blank into a text editor of
// this program; when the blank's key release arrives, the output gets the
// rule (as the capture's decision will hand it) and removes the typed text,
// types a 100-character expansion or pastes a 1,000-character one, and
// gives the clipboard back. Measured from the release to the last character
// visible in the editor; the "timing[ms]" trace shows where the time goes.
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

// The keys of "jkx" and the blank sit on the same keycodes in us, de and fr.
constexpr unsigned kAbbreviationKeys[] = {44, 45, 53};
constexpr unsigned kBlankKeycode = 65;

struct Phases {
    double queued = 0;  // the program is queued (the clipboard saved first)
    double first = 0;   // the first change of the editor
    double last = 0;    // the last character visible
};

class ExpansionMeasurement {
  public:
    explicit ExpansionMeasurement(QByteArray display) : display_(std::move(display)) {}
    ~ExpansionMeasurement() {
        output_.reset();
        pasteboard_.reset();
        queue_.reset();
        sink_.reset();
        keyOutput_.reset();
        if (capture_)
            capture_->stop();
        if (controller_)
            XCloseDisplay(controller_);
    }

    bool open() {
        controller_ = XOpenDisplay(display_.constData());
        QString error;
        if (controller_)
            layouts_ = platform::x11::KeyboardLayoutSourceX11::open(display_, &error);
        if (layouts_)
            capture_ = platform::x11::InputCaptureX11::open(display_, clock_, &error);
        if (capture_ && capture_->start([this](const platform::InputEvent& event) { seen(event); }))
            keyOutput_ = platform::x11::KeyOutputX11::open(display_, *layouts_, capture_.get(),
                                                           dir_.filePath("spare-keycodes"), &error);
        if (!keyOutput_ || !user_.ready()) {
            std::fprintf(stderr, "cannot set up: %s\n", qPrintable(error));
            return false;
        }
        sink_ = std::make_unique<keystroke::LWOutputSink>(*keyOutput_, keystroke::LWOutputSink::TextFallback{},
                                                          keystroke::LWOutputSink::UserReplay{});
        queue_ = std::make_unique<keystroke::LWPostingQueue>(clock_, *sink_, scheduler_);
        pasteboard_ = std::make_unique<keystroke::LWPasteboardManager>(clipboard_, clock_,
                                                                       keystroke::qtTimerFactory());
        keystroke::ExpansionOutputEnvironment environment;
        environment.settings = [this] { return settings_; };
        environment.canTypeText = [this](const QString& text) { return keyOutput_->canTypeText(text); };
        output_ = std::make_unique<keystroke::ExpansionOutput>(*queue_, *pasteboard_, environment);
        // The pacing and output settings of the "default" entry of the
        // application settings, as stored.
        LWAppSettings::Environment settingsEnvironment;
        settingsEnvironment.resourcePath = QMApplicationServices::appSettingsResourcePath();
        LWAppSettings::setEnvironment(settingsEnvironment);
        const auto defaults = LWAppSettings::settingsForProcessInfo(LWAppSettingsProcessInfo{});
        keystroke::LWKeyGenerator::setPacingSource([defaults] {
            return keystroke::keyPacingFromSettings(*defaults, LWDefaults::userDefaults());
        });
        settings_ = keystroke::outputSettingsFrom(defaults.get(), LWDefaults::userDefaults());
        editor_.resize(900, 400);
        editor_.show();
        QObject::connect(&editor_, &QPlainTextEdit::textChanged, [this] {
            const auto now = std::chrono::steady_clock::now();
            if (!firstChange_)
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

    std::optional<Phases> run(const QString& expansion) {
        editor_.clear();
        XSetInputFocus(controller_, Window(editor_.winId()), RevertToParent, CurrentTime);
        XSync(controller_, False);
        user_.focus(editor_.winId());
        waitFor([&] { return editor_.hasFocus(); }, 1000);
        expansion_ = expansion;
        expected_ = expansion + QLatin1Char(' ');
        released_.reset();
        queued_.reset();
        firstChange_.reset();
        lastChange_.reset();
        user_.type({kAbbreviationKeys[0], kAbbreviationKeys[1], kAbbreviationKeys[2], kBlankKeycode});
        if (!waitFor([&] { return lastChange_.has_value() && !queue_->isPaused(); }, 5000)) {
            std::fprintf(stderr, "  wrong: %lld characters\n",
                         static_cast<long long>(editor_.toPlainText().size()));
            return std::nullopt;
        }
        const auto ms = [&](auto point) {
            return std::chrono::duration<double, std::milli>(point - *released_).count();
        };
        Phases phases;
        phases.queued = queued_ ? ms(*queued_) : 0;
        phases.first = firstChange_ ? ms(*firstChange_) : 0;
        phases.last = ms(*lastChange_);
        // Every run starts with empty spare keycodes, as after the settle time.
        waitFor([] { return false; }, 20);
        keyOutput_->restoreSpareKeycodes();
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

    // The capture's view: the blank's release is the decision's moment.
    void seen(const platform::InputEvent& event) {
        if (event.origin != platform::InputEvent::Origin::User ||
            event.kind != platform::InputEvent::Kind::KeyUp || event.nativeKeycode != kBlankKeycode ||
            released_)
            return;
        released_ = std::chrono::steady_clock::now();
        // The typed abbreviation and the blank are in the editor; both go,
        // and the blank comes back after the expansion.
        QMetaObject::invokeMethod(
            &editor_,
            [this] {
                if (editor_.toPlainText() != QStringLiteral("jkx "))
                    waitFor([&] { return editor_.toPlainText() == QStringLiteral("jkx "); }, 500);
                firstChange_.reset();
                keystroke::ExpansionOutputRequest request;
                request.rule.abbreviation = QStringLiteral("jkx");
                request.rule.expansionString = expansion_;
                request.matchedPattern = QStringLiteral("jkx ");
                request.terminator = u' ';
                request.retypeTerminator = true;
                output_->expandAbbreviation(request, [this](bool) {
                    queued_ = std::chrono::steady_clock::now();
                });
            },
            Qt::QueuedConnection);
    }

    QByteArray display_;
    Display* controller_ = nullptr;
    platform::SystemClock clock_;
    QTemporaryDir dir_;
    std::unique_ptr<platform::x11::KeyboardLayoutSourceX11> layouts_;
    std::unique_ptr<platform::x11::InputCaptureX11> capture_;
    std::unique_ptr<platform::x11::KeyOutputX11> keyOutput_;
    std::unique_ptr<keystroke::LWOutputSink> sink_;
    keystroke::QtResumeScheduler scheduler_;
    std::unique_ptr<keystroke::LWPostingQueue> queue_;
    platform::x11::ClipboardX11 clipboard_;
    std::unique_ptr<keystroke::LWPasteboardManager> pasteboard_;
    std::unique_ptr<keystroke::ExpansionOutput> output_;
    keystroke::OutputSettings settings_;
    SecondKeyboard user_{display_};
    QPlainTextEdit editor_;
    QString expansion_;
    QString expected_;
    std::optional<std::chrono::steady_clock::time_point> released_, queued_, firstChange_,
        lastChange_;
};

QString pastedText() {
    QString text;
    while (text.size() < 1000)
        text += kText;
    text.truncate(1000);
    return text;
}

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
            const QString text = pasted ? pastedText() : kText;
            std::vector<double> last;
            std::vector<double> queued;
            std::vector<double> first;
            int wrong = 0;
            for (int i = 0; i < runs; ++i) {
                if (const auto phases = measurement.run(text)) {
                    last.push_back(phases->last);
                    queued.push_back(phases->queued);
                    first.push_back(phases->first);
                } else {
                    ++wrong;
                }
            }
            const Figures figures = figuresOf(last, wrong);
            std::printf("%-18s %-8s %10.2f %10.2f %6d\n", layout.name, pasted ? "pasted" : "typed",
                        figures.median, figures.p95, figures.wrong);
            std::printf("  timing[ms] queued %.2f, first change %.2f, last %.2f (medians)\n",
                        figuresOf(queued, 0).median, figuresOf(first, 0).median, figures.median);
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
