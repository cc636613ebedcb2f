#pragma once
// Guarded execution of an operation: an exception (std::exception and what
// derives from it) thrown by the operation, or one of the fatal signals SIGILL,
// SIGFPE, SIGBUS, SIGSEGV and SIGSYS arriving on the calling thread during it,
// becomes an LWExecutionError that the caller can test, instead of ending the
// application.
//
// A signal ends the guarded operation at once: the handler jumps back into
// the guard (sigsetjmp/siglongjmp on a jump point of the guarded thread
// alone), because returning from a genuine fault would only repeat the
// faulting instruction. Objects the operation had on its stack are then not
// destroyed, so guarded operations should hold no resources that matter on
// the stack. The same signal on another thread is no business of the guard:
// the handler that was in place before it is restored and the signal raised
// again, so the process behaves as it would without the guard.
//
// Guarded calls are serialised by one recursive lock (the handlers are
// process-wide); a guarded operation may itself run a guarded operation on the
// same thread.
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class LWExecutionError {
  public:
    struct ExceptionInfo {
        QString description;
        QStringList callStackSymbols;
    };

    // The error of a signal: the names of the signals that arrived, joined by
    // ", " in signal-number order ("" when none was seen).
    static LWExecutionError initWithSignal(unsigned long long signalFlags);
    static LWExecutionError initWithException(ExceptionInfo exception);

    bool safeExecutionFailed() const { return true; }
    const std::optional<QString>& signalMessage() const { return signalMessage_; }
    const std::optional<ExceptionInfo>& exception() const { return exception_; }

    // "Signal <names>", or the exception's description, a line feed and its
    // call stack, or "unknown execution error".
    QString description() const;

    // The Linux name of a signal number ("SIGFPE"), or a null text.
    static QString signalName(int signalNumber);

  private:
    std::optional<QString> signalMessage_;
    std::optional<ExceptionInfo> exception_;
};

// The answer of a guarded call: the operation's result or the error.
template <typename T>
class LWGuardedResult {
  public:
    explicit LWGuardedResult(T value) : state_(std::move(value)) {}
    explicit LWGuardedResult(LWExecutionError error) : state_(std::move(error)) {}

    bool safeExecutionFailed() const { return std::holds_alternative<LWExecutionError>(state_); }
    const T& value() const { return std::get<T>(state_); }
    const LWExecutionError& error() const { return std::get<LWExecutionError>(state_); }

  private:
    std::variant<T, LWExecutionError> state_;
};

namespace LWSafeExecution {

// The guarded signals, by their Linux numbers.
const std::vector<int>& guardedSignals();

// Runs `operation` guarded; answers nothing on success, else the error.
// `name` names the operation in log lines. Exceptions that do not derive from
// std::exception pass on to the caller after the handlers are restored.
std::optional<LWExecutionError> run(const char* name, const std::function<void()>& operation);

}  // namespace LWSafeExecution

// Runs a callable guarded and answers its result or the error.
template <typename F>
auto safePerform(const char* name, F&& operation)
    -> LWGuardedResult<std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate,
                                          std::invoke_result_t<F>>> {
    using R = std::invoke_result_t<F>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Stored> result;
    std::optional<LWExecutionError> error = LWSafeExecution::run(name, [&] {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(operation)();
            result.emplace();
        } else {
            result.emplace(std::forward<F>(operation)());
        }
    });
    if (error) {
        return LWGuardedResult<Stored>(std::move(*error));
    }
    return LWGuardedResult<Stored>(std::move(*result));
}

// Runs a member function of an object guarded ("perform selector").
template <typename Object, typename Member>
auto safePerformSelector(Object& receiver, Member member, const char* name) {
    return safePerform(name, [&receiver, member]() { return (receiver.*member)(); });
}

template <typename Object, typename Member, typename Argument>
auto safePerformSelectorWithObject(Object& receiver, Member member, Argument&& argument,
                                   const char* name) {
    return safePerform(name, [&receiver, member, &argument]() {
        return (receiver.*member)(std::forward<Argument>(argument));
    });
}
