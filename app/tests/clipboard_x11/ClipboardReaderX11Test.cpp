// Reading another program's clipboard on the test X server, against an
// owner written here with plain Xlib so that each test decides how it
// answers: large data in increments (slowly, with unrelated property
// changes on the reader's window in between), atoms the server does not
// know among its targets, or no answer at all.
#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/x11/ClipboardReaderX11.h"
#include "platform/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace {

using namespace std::chrono_literals;

QByteArray testDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

QByteArray pattern(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 4096) % 251);
    return data;
}

// How the owner answers.
struct OwnerScript {
    // Types offered, by name, with their data.
    std::vector<std::pair<QByteArray, QByteArray>> types;
    // Raw atoms listed among the targets after the named types.
    std::vector<unsigned long> extraTargets;
    // Types whose requests are never answered.
    std::set<QByteArray> silent;
    // Data longer than this goes in increments of this size.
    qsizetype chunkSize = 16 * 1024;
    // The owner's wait before it writes the first increment.
    std::chrono::milliseconds firstChunkDelay{0};
    // Before each answer, a property of another name changes on the
    // reader's window.
    bool noise = false;
};

// An owner of the CLIPBOARD selection on a connection and thread of its
// own, following the selection conventions: each request answered in its
// property, data above the chunk size in increments (INCR), each increment
// written after the reader deleted the one before, an empty one last.
class ScriptedOwner {
  public:
    explicit ScriptedOwner(OwnerScript script) : script_(std::move(script)) {
        display_ = XOpenDisplay(testDisplay().constData());
        // The reader's window may be gone by the time an answer is written.
        errors_.emplace(display_);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        targets_ = XInternAtom(display_, "TARGETS", False);
        incr_ = XInternAtom(display_, "INCR", False);
        noise_ = XInternAtom(display_, "QUILLMATE_TEST_NOISE", False);
        for (const auto& [name, data] : script_.types)
            atoms_[XInternAtom(display_, name.constData(), False)] = name;
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedOwner() {
        stop_ = true;
        thread_.join();
        errors_.reset();
        XCloseDisplay(display_);
    }
    ScriptedOwner(const ScriptedOwner&) = delete;
    ScriptedOwner& operator=(const ScriptedOwner&) = delete;

    int incrementsSent() const { return increments_; }

  private:
    struct Transfer {
        Window requestor = 0;
        Atom property = None;
        Atom type = None;
        QByteArray data;
        qsizetype offset = 0;
        bool first = true;
    };

    void serve() {
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest)
                    answer(event.xselectionrequest);
                else if (event.type == PropertyNotify)
                    propertyChanged(event.xproperty);
            }
            pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
            poll(&descriptor, 1, 5);
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        if (script_.noise) {
            const long value = 1;
            XChangeProperty(display_, request.requestor, noise_, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
        }
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property;
        const auto found = atoms_.find(request.target);
        if (request.target == targets_) {
            std::vector<long> atoms{long(targets_)};
            for (const auto& [atom, name] : atoms_)
                atoms.push_back(long(atom));
            for (const unsigned long extra : script_.extraTargets)
                atoms.push_back(long(extra));
            XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                            int(atoms.size()));
        } else if (found != atoms_.end()) {
            if (script_.silent.contains(found->second))
                return;
            const QByteArray data = dataOf(found->second);
            if (data.size() > script_.chunkSize) {
                // Watch the reader's deletions before announcing the
                // increments, so that none is missed.
                XSelectInput(display_, request.requestor, PropertyChangeMask);
                const long size = long(data.size());
                XChangeProperty(display_, request.requestor, request.property, incr_, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
                transfer_ = Transfer{request.requestor, request.property, request.target, data};
            } else {
                XChangeProperty(display_, request.requestor, request.property, request.target, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.constData()),
                                int(data.size()));
            }
        } else {
            reply.property = None;
        }
        XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

    void propertyChanged(const XPropertyEvent& change) {
        if (!transfer_ || change.window != transfer_->requestor ||
            change.atom != transfer_->property || change.state != PropertyDelete)
            return;
        Transfer& transfer = *transfer_;
        if (transfer.first && script_.firstChunkDelay.count() > 0)
            std::this_thread::sleep_for(script_.firstChunkDelay);
        transfer.first = false;
        const qsizetype length = std::min(script_.chunkSize, transfer.data.size() - transfer.offset);
        XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8,
                        PropModeReplace,
                        reinterpret_cast<const unsigned char*>(transfer.data.constData() + transfer.offset),
                        int(length));
        ++increments_;
        transfer.offset += length;
        if (length == 0)
            transfer_.reset();  // the empty increment ends the transfer
        XFlush(display_);
    }

    QByteArray dataOf(const QByteArray& name) const {
        for (const auto& [type, data] : script_.types) {
            if (type == name)
                return data;
        }
        return {};
    }

    OwnerScript script_;
    Display* display_ = nullptr;
    std::optional<platform::x11::XErrorTrap> errors_;
    Window window_ = 0;
    Atom clipboard_ = None, targets_ = None, incr_ = None, noise_ = None;
    std::map<Atom, QByteArray> atoms_;
    std::optional<Transfer> transfer_;
    std::atomic<int> increments_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ClipboardReaderX11Test : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(testDisplay().isEmpty()); }

    // Reads on a thread of its own, as the application does; also answers
    // the processor time that thread used.
    static platform::ClipboardSaveResult read(platform::ClipboardSaveLimits limits,
                                              std::chrono::nanoseconds* cpu = nullptr) {
        platform::ClipboardSaveResult result;
        std::thread([&] {
            timespec start{}, end{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            result = platform::x11::readClipboardSelection(testDisplay(), limits);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            if (cpu)
                *cpu = std::chrono::seconds(end.tv_sec - start.tv_sec) +
                       std::chrono::nanoseconds(end.tv_nsec - start.tv_nsec);
        }).join();
        return result;
    }
};

// Xlib's own handler, which ends the process on any error, for the length
// of a test: what a program outside a toolkit that quiets errors meets.
class DefaultXErrorHandler {
  public:
    DefaultXErrorHandler() : previous_(XSetErrorHandler(nullptr)) {}
    ~DefaultXErrorHandler() { XSetErrorHandler(previous_); }

  private:
    XErrorHandler previous_;
};

}  // namespace

TEST_F(ClipboardReaderX11Test, LargeDataInIncrementsArrivesWholeBetweenUnrelatedEvents) {
    // The owner answers the small types at once, which leaves their
    // property changes behind on the reader's window, and is slow to send
    // the first increment of the large type.
    const QByteArray big = pattern(200 * 1024 + 123);
    OwnerScript script;
    script.types = {{"text/plain", "small"}, {"application/x-big", big}, {"UTF8_STRING", "small"}};
    script.firstChunkDelay = 60ms;
    script.noise = true;
    ScriptedOwner owner(script);
    const platform::ClipboardSaveResult result = read({2000ms, 4000ms});
    ASSERT_TRUE(result.contents) << result.failure.toStdString();
    const platform::ClipboardContents& contents = *result.contents;
    ASSERT_TRUE(contents.contains(QStringLiteral("application/x-big")));
    EXPECT_EQ(contents.at(QStringLiteral("application/x-big")).size(), big.size());
    EXPECT_EQ(contents.at(QStringLiteral("application/x-big")), big) << "increments in order";
    EXPECT_EQ(contents.at(QStringLiteral("text/plain")), QByteArray("small"));
    EXPECT_EQ(contents.at(QStringLiteral("UTF8_STRING")), QByteArray("small"));
    EXPECT_FALSE(contents.contains(QStringLiteral("QUILLMATE_TEST_NOISE")));
    // Thirteen increments of data and the empty one that ends them.
    EXPECT_EQ(owner.incrementsSent(), int(big.size() / script.chunkSize) + 2);
}

TEST_F(ClipboardReaderX11Test, IncrementsSlowerThanTheLimitFailTheSave) {
    OwnerScript script;
    script.types = {{"application/x-big", pattern(64 * 1024)}};
    script.firstChunkDelay = 400ms;
    ScriptedOwner owner(script);
    const platform::ClipboardSaveResult result = read({150ms, 1000ms});
    EXPECT_FALSE(result.contents);
    EXPECT_NE(result.failure.indexOf(QLatin1String("in time")), -1) << result.failure.toStdString();
}

TEST_F(ClipboardReaderX11Test, AnUnknownAtomAmongTheTargetsLeavesOnlyItselfOut) {
    DefaultXErrorHandler strict;
    OwnerScript script;
    script.types = {{"text/plain", "kept"}};
    script.extraTargets = {0x1FFFFFF0UL, 0x1FFFFFF1UL};
    ScriptedOwner owner(script);
    const platform::ClipboardSaveResult result = read({1000ms, 2000ms});
    ASSERT_TRUE(result.contents) << result.failure.toStdString();
    EXPECT_EQ(result.contents->size(), 1U);
    EXPECT_EQ(result.contents->at(QStringLiteral("text/plain")), QByteArray("kept"));
}

TEST_F(ClipboardReaderX11Test, WaitingForASilentOwnerSleepsUntilTheLimit) {
    OwnerScript script;
    script.types = {{"text/plain", "answered"}, {"text/html", "<b>never</b>"}};
    script.silent = {"text/html"};
    script.noise = true;
    ScriptedOwner owner(script);
    std::chrono::nanoseconds cpu{};
    const auto start = std::chrono::steady_clock::now();
    const platform::ClipboardSaveResult result = read({1000ms, 3000ms}, &cpu);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.contents);
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, 2500ms);
    // Sleeping on the connection costs next to nothing; turning round the
    // queue would take a good share of the second.
    EXPECT_LT(cpu, 150ms) << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count()
                          << " ms of processor time";
}

namespace {

std::vector<int> gOtherErrors;

int countOtherError(Display*, XErrorEvent* event) {
    gOtherErrors.push_back(event->error_code);
    return 0;
}

}  // namespace

TEST(XErrorTrap, KeepsItsConnectionsErrorsAndPassesOthersOn) {
    ASSERT_FALSE(testDisplay().isEmpty());
    Display* trapped = XOpenDisplay(testDisplay().constData());
    Display* other = XOpenDisplay(testDisplay().constData());
    ASSERT_TRUE(trapped && other);
    gOtherErrors.clear();
    const XErrorHandler before = XSetErrorHandler(countOtherError);
    {
        platform::x11::XErrorTrap trap(trapped);
        const unsigned long request = NextRequest(trapped);
        EXPECT_EQ(XGetAtomName(trapped, 0x1FFFFFF2UL), nullptr);
        const auto error = trap.takeError(request);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode, BadAtom);
        EXPECT_EQ(error->resourceId, 0x1FFFFFF2UL);
        EXPECT_FALSE(platform::x11::describeXError(trapped, *error).isEmpty());
        EXPECT_FALSE(trap.takeError()) << "taken once";

        // An error of a request without a reply arrives later; with a sync
        // it is there.
        const unsigned long later = NextRequest(trapped);
        XDeleteProperty(trapped, 0x3FFFFFF, XA_STRING);
        EXPECT_TRUE(trap.takeError(later, true));

        EXPECT_EQ(XGetAtomName(other, 0x1FFFFFF3UL), nullptr);
        EXPECT_EQ(gOtherErrors, std::vector<int>{BadAtom});
    }
    // Without its trap, the connection's errors go to the handler again.
    EXPECT_EQ(XGetAtomName(trapped, 0x1FFFFFF4UL), nullptr);
    EXPECT_EQ(gOtherErrors.size(), 2U);
    XSetErrorHandler(before);
    XCloseDisplay(other);
    XCloseDisplay(trapped);
}
