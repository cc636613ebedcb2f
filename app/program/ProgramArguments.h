#pragma once
// What one start of the program was asked to do, read from its arguments.
#include <QString>

enum class QMURLOrigin;

struct ProgramArguments {
    bool printVersion = false;
    bool printHelp = false;
    // Starts the foundation (logging, settings, launch count) and quits at
    // once, so that scripts can check a start without a session.
    bool quitAfterLaunch = false;
    // Composes the whole program as a normal start does, prints the seams
    // nobody installed (one per line) and quits, with status 3 when any is
    // missing.
    bool checkHooks = false;
    bool relaunched = false;      // "-relaunch": restarted after a crash
    bool afterMigration = false;  // "-migrationRelaunch": started by the migration window
    bool fromLink = false;        // started by the desktop's link handler
    QString commandURL;           // a "quillmate:" URL among the arguments
    // The first hand-over of the URL found no URL socket: an instance that
    // holds the lock is still starting, and gets the URL once it listens.
    bool urlFoundNoListener = false;
    QString setFilePath;          // a set file opened from the desktop (absolute)

    static ProgramArguments parse(int argc, char** argv);
    QMURLOrigin urlOrigin() const;
    // Check starts do not run as the user's instance and take no lock.
    bool runsAsInstance() const { return !quitAfterLaunch && !checkHooks; }
};

// The usage text of --help.
void printProgramHelp();
