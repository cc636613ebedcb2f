#include "platform/x11/ClipboardReaderX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <vector>

#include "platform/x11/X11Display.h"

namespace platform::x11 {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Every event of this connection is meant for the reader's one window, and
// they are taken strictly in the order the server sent them: an event that
// is not the one awaited now belongs to an earlier step (the property
// written by an earlier type's owner, our own deletions) and is dropped, so
// it can neither be mistaken for a later step nor pile up in the queue.
class Reader {
  public:
    Reader(Display* display, XErrorTrap& errors, const char* selection) : display_(display), errors_(errors) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(display_, selection, False);
        property_ = XInternAtom(display_, "QUILLMATE_CLIPBOARD_COPY", False);
        clock_ = XInternAtom(display_, "QUILLMATE_CLIPBOARD_TIME", False);
        incr_ = XInternAtom(display_, "INCR", False);
    }
    ~Reader() { XDestroyWindow(display_, window_); }

    enum class Outcome { Ok, Refused, TimedOut, Failed };
    struct Answer {
        Outcome outcome = Outcome::Refused;
        Atom type = None;
        int format = 8;
        QByteArray data;
        QString failure;  // for Failed: the X error
    };

    bool hasOwner() { return XGetSelectionOwner(display_, clipboard_) != None; }

    Answer convert(Atom target, SteadyClock::time_point deadline) {
        Answer answer;
        const unsigned long firstRequest = NextRequest(display_);
        firstRequest_ = firstRequest;
        const auto failed = [&](const XErrorRecord& error) {
            answer.outcome = Outcome::Failed;
            answer.failure = describeXError(display_, error);
            return answer;
        };
        // A real time stamp, so that the answer to this request is told from
        // any other.
        const std::optional<Time> when = serverTime(deadline);
        if (!when) {
            answer.outcome = Outcome::TimedOut;
            return answer;
        }
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, clipboard_, target, property_, window_, *when);
        XFlush(display_);
        XEvent event;
        bool answered = false;
        while (!answered && nextEvent(deadline, event)) {
            if (const auto error = errors_.takeError(firstRequest))
                return failed(*error);
            const XSelectionEvent& reply = event.xselection;
            answered = event.type == SelectionNotify && reply.requestor == window_ &&
                       reply.selection == clipboard_ && reply.target == target &&
                       (reply.time == *when || reply.time == CurrentTime);
        }
        if (const auto error = errors_.takeError(firstRequest))
            return failed(*error);
        if (!answered) {
            answer.outcome = Outcome::TimedOut;
            return answer;
        }
        if (event.xselection.property == None)
            return answer;  // refused
        std::optional<XErrorRecord> error;
        Time deleted = 0;
        if (!readProperty(answer, error))
            return error ? failed(*error) : answer;
        if (answer.type != incr_) {
            answer.outcome = Outcome::Ok;
            return answer;
        }
        // Increments: reading the INCR property deleted it, which asks the
        // owner for the first chunk; each later deletion asks for the next.
        // A chunk is a new value of the property after our deletion of it;
        // an empty one ends the transfer.
        answer.data.clear();
        answer.type = None;
        for (;;) {
            bool sawDeletion = false;
            bool chunkArrived = false;
            while (!chunkArrived && nextEvent(deadline, event)) {
                if (const auto failure = errors_.takeError(firstRequest))
                    return failed(*failure);
                const XPropertyEvent& change = event.xproperty;
                if (event.type != PropertyNotify || change.window != window_ ||
                    change.atom != property_)
                    continue;
                if (change.state == PropertyDelete) {
                    sawDeletion = true;
                    deleted = change.time;
                } else {
                    chunkArrived = sawDeletion && change.time >= deleted;
                }
            }
            if (!chunkArrived) {
                if (const auto failure = errors_.takeError(firstRequest))
                    return failed(*failure);
                answer.outcome = Outcome::TimedOut;
                return answer;
            }
            Answer chunk;
            if (!readProperty(chunk, error)) {
                if (error)
                    return failed(*error);
                answer.outcome = Outcome::Failed;
                answer.failure = QStringLiteral("an increment of the data vanished");
                return answer;
            }
            if (chunk.data.isEmpty()) {
                answer.outcome = Outcome::Ok;
                return answer;
            }
            if (answer.type != None && (chunk.type != answer.type || chunk.format != answer.format)) {
                // A chunk of another kind than the ones before it cannot be
                // part of the same data.
                answer.outcome = Outcome::Failed;
                answer.failure = QStringLiteral("the increments of the data changed their type");
                return answer;
            }
            answer.type = chunk.type;
            answer.format = chunk.format;
            answer.data += chunk.data;
        }
    }

    // The atom's name; nothing when the atom does not exist (a program may
    // list anything among its targets).
    std::optional<QByteArray> atomName(Atom atom) {
        const unsigned long request = NextRequest(display_);
        char* name = XGetAtomName(display_, atom);
        const auto error = errors_.takeError(request);
        if (!name || error)
            return std::nullopt;
        QByteArray result(name);
        XFree(name);
        return result;
    }
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  private:
    // The next event of the connection, waiting on its socket until the
    // deadline; false once the deadline has passed or the server answered
    // a request with an error.
    bool nextEvent(SteadyClock::time_point deadline, XEvent& event) {
        for (;;) {
            if (XPending(display_) > 0) {
                XNextEvent(display_, &event);
                return true;
            }
            if (errors_.hasError(firstRequest_))
                return false;
            const auto left = deadline - SteadyClock::now();
            if (left <= SteadyClock::duration::zero())
                return false;
            pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            if (poll(&descriptor, 1, int(std::min<long long>(ms, INT_MAX))) < 0 && errno != EINTR)
                return false;
        }
    }

    // The server's time now, read from the change of a property of ours.
    std::optional<Time> serverTime(SteadyClock::time_point deadline) {
        XChangeProperty(display_, window_, clock_, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
        XFlush(display_);
        XEvent event;
        while (nextEvent(deadline, event)) {
            if (event.type == PropertyNotify && event.xproperty.window == window_ &&
                event.xproperty.atom == clock_ && event.xproperty.state == PropertyNewValue)
                return event.xproperty.time;
        }
        return std::nullopt;
    }

    // Reads and deletes the property (which also asks for the next
    // increment). False when it is gone, or the server refused the read
    // (`error`).
    bool readProperty(Answer& answer, std::optional<XErrorRecord>& error) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const unsigned long request = NextRequest(display_);
        const int status = XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True,
                                              AnyPropertyType, &type, &format, &items, &after, &data);
        error = errors_.takeError(request);
        if (status != Success || error) {
            if (data)
                XFree(data);
            return false;
        }
        if (type == None)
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
    XErrorTrap& errors_;
    Window window_ = 0;
    Atom clipboard_ = None;
    Atom property_ = None;
    Atom clock_ = None;
    Atom incr_ = None;
    unsigned long firstRequest_ = 0;  // of the conversion under way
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

ClipboardSaveResult readWithReader(Reader& reader, ClipboardSaveLimits limits) {
    ClipboardSaveResult result;
    const auto end = SteadyClock::now() + limits.total;
    const auto deadline = [&] { return std::min(end, SteadyClock::now() + limits.perTarget); };
    ClipboardContents contents;
    if (!reader.hasOwner()) {
        result.contents = std::move(contents);
        return result;
    }
    const Reader::Answer targets = reader.convert(reader.atom("TARGETS"), deadline());
    if (targets.outcome == Reader::Outcome::TimedOut) {
        result.failure = QStringLiteral("the owner did not list its types in time");
        return result;
    }
    if (targets.outcome == Reader::Outcome::Failed) {
        result.failure = QStringLiteral("the owner's types could not be read: %1").arg(targets.failure);
        return result;
    }
    std::vector<Atom> atoms;
    if (targets.outcome == Reader::Outcome::Ok && targets.format == 32) {
        const auto* items = reinterpret_cast<const long*>(targets.data.constData());
        const std::size_t count = std::size_t(targets.data.size()) / sizeof(long);
        for (std::size_t i = 0; i < count; ++i) {
            const Atom target = Atom(static_cast<unsigned long>(items[i]) & 0xFFFFFFFFUL);
            if (std::find(atoms.begin(), atoms.end(), target) == atoms.end())
                atoms.push_back(target);
        }
    }
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        // An atom the server does not know names no type: it is left out.
        const std::optional<QByteArray> name = reader.atomName(atoms[i]);
        if (!name || name->isEmpty() || isDescriptionTarget(*name))
            continue;
        const Reader::Answer answer = reader.convert(atoms[i], deadline());
        if (answer.outcome == Reader::Outcome::TimedOut) {
            result.failure =
                QStringLiteral("type %1 of %2 did not arrive in time").arg(i + 1).arg(atoms.size());
            return result;
        }
        if (answer.outcome == Reader::Outcome::Failed) {
            result.failure = QStringLiteral("type %1 of %2 could not be read: %3")
                                 .arg(i + 1)
                                 .arg(atoms.size())
                                 .arg(answer.failure);
            return result;
        }
        if (answer.outcome == Reader::Outcome::Ok && answer.format == 8)
            contents[QString::fromLatin1(*name)] = answer.data;
        // A refused type, or one of atoms or numbers, which the clipboard's
        // republishing could not give back as they were, is left out.
    }
    result.contents = std::move(contents);
    return result;
}

}  // namespace

ClipboardSaveResult readClipboardSelection(const QByteArray& displayName,
                                           ClipboardSaveLimits limits) {
    return readSelection(displayName, "CLIPBOARD", limits);
}

SelectionConnection openSelectionConnection(const QByteArray& displayName) {
    return {XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData()),
            [](Display* display) { XCloseDisplay(display); }};
}

ClipboardSaveResult readSelection(const QByteArray& displayName, const char* selection,
                                  ClipboardSaveLimits limits) {
    return readSelection(openSelectionConnection(displayName), selection, limits);
}

ClipboardSaveResult readSelection(SelectionConnection connection, const char* selection,
                                  ClipboardSaveLimits limits) {
    ClipboardSaveResult result;
    if (!connection) {
        result.failure = QStringLiteral("cannot open the display to read the clipboard");
        return result;
    }
    // Errors of this connection fail the read instead of the process.
    XErrorTrap errors(connection.get());
    Reader reader(connection.get(), errors, selection);
    return readWithReader(reader, limits);
}

std::optional<unsigned long> readSelectionTimestamp(SelectionConnection connection,
                                                    const char* selection,
                                                    std::chrono::milliseconds limit) {
    if (!connection)
        return std::nullopt;
    XErrorTrap errors(connection.get());
    Reader reader(connection.get(), errors, selection);
    if (!reader.hasOwner())
        return std::nullopt;
    const auto answer = reader.convert(reader.atom("TIMESTAMP"), SteadyClock::now() + limit);
    // A time is one 32-bit item.
    if (answer.outcome != Reader::Outcome::Ok || answer.format != 32 ||
        answer.data.size() < qsizetype(sizeof(long)))
        return std::nullopt;
    const unsigned long time =
        static_cast<unsigned long>(*reinterpret_cast<const long*>(answer.data.constData())) &
        0xFFFFFFFFUL;
    if (time == CurrentTime)
        return std::nullopt;
    return time;
}

}  // namespace platform::x11
