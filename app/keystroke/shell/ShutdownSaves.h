#pragma once
// Pending saves are written however the program ends, not only when the user
// quits: on SIGTERM, SIGHUP and SIGINT (the handler only writes a byte into a
// pipe; the event loop saves and then quits), when the session manager asks
// the program to commit its data (logout), when the event loop ends, and when
// the connection to the X server breaks (the toolkit's and Xlib's handlers
// end the process at once, so the save runs before them).
//
// When the store still refuses, nothing is dropped: the unsaved records go
// to a private file that the next start offers back, and a user who quit
// the program is told in a window. At a logout, a signal or a lost display
// nobody may be there to read a window; the next start tells them then.
#include <QObject>

#include <functional>
#include <optional>

class QGuiApplication;

namespace keystroke::shell {

class ControlServer;

class ShutdownSaves : public QObject {
    Q_OBJECT
  public:
    enum class Ending { UserQuit, Signal, SessionEnd, DisplayLost };

    struct Actions {
        // Writes everything pending; true when the store took all of it.
        std::function<bool()> saveEverything;
        // Keeps what is still unsaved for the next start; the file's path,
        // empty when there was nothing to keep or it could not be kept.
        std::function<QString()> keepUnsaved;
        // Shows the text in a window (only when the user quit).
        std::function<void(const QString& text)> tellUser;
    };

    explicit ShutdownSaves(Actions actions, QObject* parent = nullptr);
    ~ShutdownSaves() override;

    // The actions over the running set list and the private file of
    // UnsavedChanges, with a warning window.
    static Actions setListActions();

    // Catches the endings named above for this application. One instance
    // at a time installs them.
    void install(QGuiApplication& application);

    // Saves for the ending and keeps what the store refused; true when
    // everything was stored. A call while one runs does nothing.
    bool saveFor(Ending ending);

    static const QList<int>& endingSignals();
    // The last ending kept changes for the next start.
    bool keptChanges() const { return keptChanges_; }
    static QString nameOf(Ending ending);

  private:
    void readSignalPipe();
    void endAfterSaving(Ending ending);

    Actions actions_;
    bool saving_ = false;
    // The ending that asked the event loop to end (its saves are done).
    std::optional<Ending> handledEnding_;
    bool sessionEnding_ = false;
    bool keptChanges_ = false;
};

// At start: when the last run kept unsaved changes, a window offers them
// back (Restore or Discard). Scripts ask and answer the same through the
// control commands "unsavedChanges", "restoreUnsavedChanges" and
// "discardUnsavedChanges". The file (up to 64 MB) is read off the main
// thread: the offer opens once it is read, and "unsavedChanges" answers then.
// A restore, the offer's or a script's, reads the file and writes the
// records on a thread of its own, with a progress window; the script's
// command answers with the counts when it is done.
void offerUnsavedChanges();
void registerUnsavedChangesCommands(ControlServer& server);
// The program ends: a restore at work begins no further write (each takes
// the store a moment, a large restore many), and what it has not written
// stays in the file for the next start. No restore begins after this.
void stopUnsavedChangesRestore();
// Stops, then waits for a read or restore still at work (before the set
// list ends).
void waitForUnsavedChangesRestore();

}  // namespace keystroke::shell
