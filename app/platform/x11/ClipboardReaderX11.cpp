#include "platform/x11/ClipboardReaderX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <climits>
#include <optional>

namespace platform::x11 {

namespace {

using SteadyClock = std::chrono::steady_clock;

class Reader {
  public:
    explicit Reader(Display* display) : display_(display) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        property_ = XInternAtom(display_, "QUILLMATE_CLIPBOARD_COPY", False);
        incr_ = XInternAtom(display_, "INCR", False);
    }
    ~Reader() { XDestroyWindow(display_, window_); }

    enum class Outcome { Ok, Refused, TimedOut };
    struct Answer {
        Outcome outcome = Outcome::Refused;
        Atom type = None;
        int format = 8;
        QByteArray data;
    };

    bool hasOwner() { return XGetSelectionOwner(display_, clipboard_) != None; }

    Answer convert(Atom target, SteadyClock::time_point deadline) {
        Answer answer;
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
        XFlush(display_);
        XEvent event;
        if (!waitFor(deadline, [&] {
                return XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event);
            })) {
            answer.outcome = Outcome::TimedOut;
            return answer;
        }
        if (event.xselection.property == None)
            return answer;  // refused
        if (!readProperty(answer))
            return answer;
        if (answer.type != incr_) {
            answer.outcome = Outcome::Ok;
            return answer;
        }
        // Increments: each new value of the property is the next chunk; an
        // empty one ends the transfer.
        answer.data.clear();
        answer.type = None;
        for (;;) {
            if (!waitFor(deadline, [&] {
                    while (XCheckTypedWindowEvent(display_, window_, PropertyNotify, &event)) {
                        if (event.xproperty.atom == property_ &&
                            event.xproperty.state == PropertyNewValue)
                            return true;
                    }
                    return false;
                })) {
                answer.outcome = Outcome::TimedOut;
                return answer;
            }
            Answer chunk;
            if (!readProperty(chunk))
                return answer;
            if (chunk.data.isEmpty()) {
                answer.outcome = Outcome::Ok;
                return answer;
            }
            answer.type = chunk.type;
            answer.format = chunk.format;
            answer.data += chunk.data;
        }
    }

    QByteArray atomName(Atom atom) {
        char* name = XGetAtomName(display_, atom);
        QByteArray result(name ? name : "");
        if (name)
            XFree(name);
        return result;
    }
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  private:
    template <typename Ready>
    bool waitFor(SteadyClock::time_point deadline, Ready ready) {
        for (;;) {
            if (ready())
                return true;
            const auto left = deadline - SteadyClock::now();
            if (left <= SteadyClock::duration::zero())
                return false;
            if (XPending(display_) > 0)
                continue;
            pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            poll(&descriptor, 1, int(std::min<long long>(ms, INT_MAX)));
            XPending(display_);
        }
    }

    // Reads and deletes the property (which also asks for the next
    // increment).
    bool readProperty(Answer& answer) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType,
                               &type, &format, &items, &after, &data) != Success)
            return false;
        answer.type = type;
        answer.format = format;
        if (data) {
            // Xlib hands 32-bit items as longs.
            const std::size_t size = format == 32   ? items * sizeof(long)
                                     : format == 16 ? items * sizeof(short)
                                                    : items;
            answer.data = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
            XFree(data);
        }
        return true;
    }

    Display* display_;
    Window window_ = 0;
    Atom clipboard_ = None;
    Atom property_ = None;
    Atom incr_ = None;
};

bool isDescriptionTarget(const QByteArray& name) {
    static const char* const skipped[] = {"TARGETS",      "MULTIPLE",         "TIMESTAMP",
                                          "SAVE_TARGETS", "DELETE",           "INSERT_SELECTION",
                                          "INSERT_PROPERTY", "CLIPBOARD_MANAGER"};
    for (const char* skip : skipped) {
        if (name == skip)
            return true;
    }
    return false;
}

}  // namespace

ClipboardSaveResult readClipboardSelection(const QByteArray& displayName,
                                           ClipboardSaveLimits limits) {
    ClipboardSaveResult result;
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display) {
        result.failure = QStringLiteral("cannot open the display to read the clipboard");
        return result;
    }
    const auto end = SteadyClock::now() + limits.total;
    const auto deadline = [&] { return std::min(end, SteadyClock::now() + limits.perTarget); };
    {
        Reader reader(display);
        ClipboardContents contents;
        if (!reader.hasOwner()) {
            result.contents = std::move(contents);
        } else {
            const Reader::Answer targets = reader.convert(reader.atom("TARGETS"), deadline());
            if (targets.outcome == Reader::Outcome::TimedOut) {
                result.failure = QStringLiteral("the owner did not list its types in time");
            } else {
                const auto* atoms = reinterpret_cast<const long*>(targets.data.constData());
                const std::size_t count =
                    targets.format == 32 ? std::size_t(targets.data.size()) / sizeof(long) : 0;
                bool failed = false;
                for (std::size_t i = 0; i < count && !failed; ++i) {
                    const Atom target = Atom(atoms[i]);
                    const QByteArray name = reader.atomName(target);
                    if (name.isEmpty() || isDescriptionTarget(name))
                        continue;
                    const Reader::Answer answer = reader.convert(target, deadline());
                    if (answer.outcome == Reader::Outcome::TimedOut) {
                        result.failure =
                            QStringLiteral("type %1 of %2 did not arrive in time").arg(i + 1).arg(count);
                        failed = true;
                    } else if (answer.outcome == Reader::Outcome::Ok && answer.format == 8) {
                        contents[QString::fromLatin1(name)] = answer.data;
                    }
                    // A refused type, or one of atoms or numbers, which the
                    // clipboard's republishing could not give back as they
                    // were, is left out.
                }
                if (!failed)
                    result.contents = std::move(contents);
            }
        }
    }
    XCloseDisplay(display);
    return result;
}

}  // namespace platform::x11
