#include "foundation/LWExecutionError.h"

#include <execinfo.h>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

#include "foundation/Logger.h"

namespace {

// One guarded call on this thread: where a signal jumps back to, and which
// signals arrived. Nested calls chain to the outer one.
struct GuardFrame {
    sigjmp_buf jumpPoint;
    unsigned long long signalFlags = 0;
    GuardFrame* outer = nullptr;
};

thread_local GuardFrame* currentFrame = nullptr;

std::recursive_mutex& guardLock() {
    static std::recursive_mutex lock;
    return lock;
}

constexpr int maximumSignal = 64;
// The handlers in place before the outermost guarded call, one per guarded
// signal, read by the handler when the signal is not ours.
struct sigaction previousHandlers[maximumSignal];

void guardHandler(int signalNumber, siginfo_t*, void*) {
    GuardFrame* frame = currentFrame;
    if (frame != nullptr) {
        if (signalNumber > 0 && signalNumber < maximumSignal) {
            frame->signalFlags |= 1ULL << signalNumber;
        }
        siglongjmp(frame->jumpPoint, signalNumber);
    }
    // A signal of another thread: behave as if the guard were not there.
    sigaction(signalNumber, &previousHandlers[signalNumber], nullptr);
    raise(signalNumber);
}

QStringList currentCallStack() {
    void* frames[64];
    const int count = backtrace(frames, 64);
    QStringList symbols;
    char** names = backtrace_symbols(frames, count);
    if (names != nullptr) {
        for (int i = 0; i < count; ++i) {
            symbols.append(QString::fromLocal8Bit(names[i]));
        }
        std::free(names);
    }
    return symbols;
}

}  // namespace

QString LWExecutionError::signalName(int signalNumber) {
    switch (signalNumber) {
        case SIGHUP:
            return QStringLiteral("SIGHUP");
        case SIGINT:
            return QStringLiteral("SIGINT");
        case SIGQUIT:
            return QStringLiteral("SIGQUIT");
        case SIGILL:
            return QStringLiteral("SIGILL");
        case SIGTRAP:
            return QStringLiteral("SIGTRAP");
        case SIGABRT:
            return QStringLiteral("SIGABRT");
        case SIGBUS:
            return QStringLiteral("SIGBUS");
        case SIGFPE:
            return QStringLiteral("SIGFPE");
        case SIGKILL:
            return QStringLiteral("SIGKILL");
        case SIGUSR1:
            return QStringLiteral("SIGUSR1");
        case SIGSEGV:
            return QStringLiteral("SIGSEGV");
        case SIGUSR2:
            return QStringLiteral("SIGUSR2");
        case SIGPIPE:
            return QStringLiteral("SIGPIPE");
        case SIGALRM:
            return QStringLiteral("SIGALRM");
        case SIGTERM:
            return QStringLiteral("SIGTERM");
        case SIGSTKFLT:
            return QStringLiteral("SIGSTKFLT");
        case SIGCHLD:
            return QStringLiteral("SIGCHLD");
        case SIGCONT:
            return QStringLiteral("SIGCONT");
        case SIGSTOP:
            return QStringLiteral("SIGSTOP");
        case SIGTSTP:
            return QStringLiteral("SIGTSTP");
        case SIGTTIN:
            return QStringLiteral("SIGTTIN");
        case SIGTTOU:
            return QStringLiteral("SIGTTOU");
        case SIGURG:
            return QStringLiteral("SIGURG");
        case SIGXCPU:
            return QStringLiteral("SIGXCPU");
        case SIGXFSZ:
            return QStringLiteral("SIGXFSZ");
        case SIGVTALRM:
            return QStringLiteral("SIGVTALRM");
        case SIGPROF:
            return QStringLiteral("SIGPROF");
        case SIGWINCH:
            return QStringLiteral("SIGWINCH");
        case SIGIO:
            return QStringLiteral("SIGIO");
        case SIGPWR:
            return QStringLiteral("SIGPWR");
        case SIGSYS:
            return QStringLiteral("SIGSYS");
        default:
            return {};
    }
}

LWExecutionError LWExecutionError::initWithSignal(unsigned long long signalFlags) {
    LWExecutionError error;
    QStringList names;
    for (int number = 1; number < maximumSignal; ++number) {
        if ((signalFlags & (1ULL << number)) != 0) {
            const QString name = signalName(number);
            if (!name.isNull()) {
                names.append(name);
            }
        }
    }
    error.signalMessage_ = names.join(QStringLiteral(", "));
    return error;
}

LWExecutionError LWExecutionError::initWithException(ExceptionInfo exception) {
    LWExecutionError error;
    error.exception_ = std::move(exception);
    return error;
}

QString LWExecutionError::description() const {
    if (signalMessage_) {
        return QStringLiteral("Signal %1").arg(*signalMessage_);
    }
    if (!exception_) {
        return QStringLiteral("unknown execution error");
    }
    return exception_->description + QLatin1Char('\n') +
           exception_->callStackSymbols.join(QLatin1Char('\n'));
}

namespace LWSafeExecution {

const std::vector<int>& guardedSignals() {
    static const std::vector<int> signals{SIGILL, SIGFPE, SIGBUS, SIGSEGV, SIGSYS};
    return signals;
}

std::optional<LWExecutionError> run(const char* name, const std::function<void()>& operation) {
    std::lock_guard guard(guardLock());

    // Install the guard's handler, keeping what was there. A nested call
    // finds the guard's own handler and keeps the outer call's record of the
    // original ones.
    struct sigaction saved[maximumSignal];
    struct sigaction handler {};
    handler.sa_sigaction = guardHandler;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    const bool outermost = currentFrame == nullptr;
    for (int signalNumber : guardedSignals()) {
        sigaction(signalNumber, &handler, &saved[signalNumber]);
        if (outermost) {
            previousHandlers[signalNumber] = saved[signalNumber];
        }
    }

    GuardFrame frame;
    frame.outer = currentFrame;
    std::optional<LWExecutionError> error;
    std::exception_ptr foreign;
    // sigsetjmp saves the signal mask, so the jump back also unblocks the
    // signal that the handler ran for.
    if (sigsetjmp(frame.jumpPoint, 1) == 0) {
        currentFrame = &frame;
        try {
            operation();
        } catch (const std::exception& exception) {
            LWExecutionError::ExceptionInfo info{QString::fromUtf8(exception.what()),
                                                 currentCallStack()};
            Logger::logWithLevel(Logger::Trace, "** exception performing selector (%@): %@", name,
                                 info.description);
            Logger::logWithLevel(Logger::Trace, "** stack trace: %@", info.callStackSymbols);
            error = LWExecutionError::initWithException(std::move(info));
        } catch (...) {
            foreign = std::current_exception();
        }
    }
    // Reached normally or through the jump from the handler.
    currentFrame = frame.outer;
    // The handler wrote the flags behind the compiler's back.
    const unsigned long long flags = *static_cast<volatile unsigned long long*>(&frame.signalFlags);
    if (flags != 0) {
        error = LWExecutionError::initWithSignal(flags);
        Logger::logWithLevel(Logger::Trace, "** signal performing selector (%@): %@", name,
                             error->description());
    }
    for (int signalNumber : guardedSignals()) {
        sigaction(signalNumber, &saved[signalNumber], nullptr);
    }
    if (foreign) {
        std::rethrow_exception(foreign);
    }
    return error;
}

}  // namespace LWSafeExecution
