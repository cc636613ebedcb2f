#pragma once
// Whether the X display the application would run on can be reached, asked
// before the toolkit starts: the toolkit ends the process with an abort when
// it finds no display, and a person starting the program from a terminal
// without a session should read one plain line instead.
//
// Errors on connections of our own: Xlib's handler is one for the whole
// process, and its default ends the process on any error. A connection that
// talks to other programs' data (atoms and windows that can vanish or be
// wrong) routes its errors to a trap kept for that connection, so that the
// code that made the request can fail that one request with a reason.
#include <QByteArray>
#include <QString>

#include <optional>

struct _XDisplay;

namespace platform::x11 {

// Nothing when the display (DISPLAY when the name is empty) accepts a
// connection; otherwise why it cannot be used.
std::optional<QString> displayProblem(const QByteArray& displayName = {});

// One error the X server answered to a request of ours.
struct XErrorRecord {
    int errorCode = 0;
    int requestCode = 0;
    unsigned long serial = 0;      // of the request that failed
    unsigned long resourceId = 0;  // the atom, window, ... it named
};

// While it lives, the errors of its connection are kept here instead of
// going to the process's handler. One trap per connection; errors of other
// connections go on to the handler that was installed before.
class XErrorTrap {
  public:
    // A connection whose errors are expected and of no interest (windows
    // that vanish while they are asked about) drops them instead.
    enum class Keeping { Keep, Drop };
    explicit XErrorTrap(_XDisplay* display, Keeping keeping = Keeping::Keep);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // The first error kept for a request numbered `serial` or later (see
    // NextRequest), and forgets the errors kept so far. Errors of requests
    // without a reply arrive later: with `sync` the server is asked to
    // answer everything sent so far first.
    std::optional<XErrorRecord> takeError(unsigned long fromSerial = 0, bool sync = false);
    // Whether an error of a request numbered `serial` or later is kept.
    bool hasError(unsigned long fromSerial = 0) const;

  private:
    _XDisplay* display_;
};

// A line for the log: the error's name as the server calls it and the
// resource it named.
QString describeXError(_XDisplay* display, const XErrorRecord& error);

}  // namespace platform::x11
