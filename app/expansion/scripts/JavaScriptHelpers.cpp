#include "expansion/scripts/JavaScriptHelpers.h"

#include <QCoreApplication>

#include <memory>

#include "foundation/LWScripts.h"
#include "foundation/Logger.h"

namespace {

struct HelperAhead {
    QString path;
    std::unique_ptr<LWChildProcess::Waiting> process;
};

HelperAhead& helperAhead() {
    static HelperAhead ahead;
    return ahead;
}

// The helper's own error output is not the program's: it goes nowhere.
LWChildProcess::Options helperOptions(const QString& path) {
    LWChildProcess::Options options;
    options.program = path;
    options.graceSeconds = LWScripts::gracePeriodSeconds();
    options.errorOutput = LWChildProcess::ErrorOutput::Discard;
    options.outputThroughPipe = true;
    return options;
}

void startHelperAhead(const QString& path) {
    HelperAhead& ahead = helperAhead();
    QString error;
    ahead.process = LWChildProcess::startWaiting(helperOptions(path), &error);
    ahead.path = ahead.process ? path : QString();
    if (!ahead.process) {
        Logger::logWithLevel(Logger::Warning, "the next JavaScript helper could not start: %@", error);
        return;
    }
    // Ended with the application, never left behind it.
    static bool stopsAtQuit = false;
    if (!stopsAtQuit && QCoreApplication::instance() != nullptr) {
        stopsAtQuit = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [] { JavaScriptHelpers::stopHelperAhead(); });
    }
}

// The helper waiting ahead when it was started from `path` and still waits.
std::unique_ptr<LWChildProcess::Waiting> takeHelperAhead(const QString& path) {
    HelperAhead& ahead = helperAhead();
    std::unique_ptr<LWChildProcess::Waiting> taken = std::move(ahead.process);
    const bool fits = taken && ahead.path == path && !taken->ended();
    ahead.path.clear();
    if (!fits) {
        return nullptr;  // one from another path, or one that ended, goes
    }
    return taken;
}

}  // namespace

namespace JavaScriptHelpers {

LWChildProcess::Result runRequest(const QString& path, const QByteArray& request, double waitSeconds) {
    std::unique_ptr<LWChildProcess::Waiting> helper = takeHelperAhead(path);
    if (!helper) {
        QString error;
        helper = LWChildProcess::startWaiting(helperOptions(path), &error);
        if (!helper) {
            LWChildProcess::Result failed;
            failed.launchError = error;
            return failed;
        }
    }
    // The next one starts while this one runs, on another core.
    startHelperAhead(path);
    return LWChildProcess::finish(std::move(helper), request, waitSeconds);
}

bool helperAheadReady(double seconds) {
    HelperAhead& ahead = helperAhead();
    return ahead.process && !ahead.process->ended() && ahead.process->wroteWithin(seconds);
}

qint64 helperAheadProcessId() {
    const HelperAhead& ahead = helperAhead();
    return ahead.process ? ahead.process->pid() : 0;
}

void stopHelperAhead() {
    HelperAhead& ahead = helperAhead();
    ahead.process.reset();
    ahead.path.clear();
}

}  // namespace JavaScriptHelpers
