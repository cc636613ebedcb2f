#pragma once
// The one guard every C callback that SQLite calls runs through: row
// callbacks of sqlite3_exec and the SQL functions a connection registers.
// SQLite is C: an exception that leaves a callback unwinds through its frames
// and leaves the connection in an undefined state. The guard catches every
// exception, logs it with the callback's name, and answers in the callback's
// own error form: sqlite3_result_error for a function (the statement fails
// with that message), a non-zero result for a row callback (sqlite3_exec then
// stops with SQLITE_ABORT).
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

namespace quillmate::internal {

// The text of the exception being handled; for use inside a catch block.
std::string current_exception_text() noexcept;

// Logs "<callback> failed with error: <text>" at error level.
void log_callback_failure(std::string_view callback, std::string_view text) noexcept;

// Runs `body`; when it throws, logs the failure and calls `on_failure` with
// the exception's text and returns what that gives.
template <typename Body, typename OnFailure>
auto run_guarded(std::string_view callback, Body&& body, OnFailure&& on_failure) noexcept
    -> decltype(body()) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        const std::string text = current_exception_text();
        log_callback_failure(callback, text);
        return std::forward<OnFailure>(on_failure)(text);
    }
}

// An sqlite3_exec row callback: the body's result (0 to go on), or 1 when it
// throws.
template <typename Body>
int guard_row_callback(std::string_view callback, Body&& body) noexcept {
    return run_guarded(callback, std::forward<Body>(body), [](const std::string&) { return 1; });
}

// An SQL function's body: a throw becomes the statement's error, with the
// exception's text as its message.
template <typename Body>
void guard_sql_function(sqlite3_context* context, std::string_view function, Body&& body) noexcept {
    run_guarded(function, std::forward<Body>(body), [context](const std::string& text) {
        sqlite3_result_error(context, text.c_str(), static_cast<int>(text.size()));
    });
}

// The C entry point SQLite calls for an SQL function whose body is `Body`:
// `Body(context, argument_count, arguments)` runs under the guard. The
// function is registered with its name as user data (a string literal), so
// that a failure names it.
template <auto Body>
void guarded_sql_function(sqlite3_context* context, int argument_count,
                          sqlite3_value** arguments) noexcept {
    const auto* name = static_cast<const char*>(sqlite3_user_data(context));
    guard_sql_function(context, name != nullptr ? name : "SQL function",
                       [&] { Body(context, argument_count, arguments); });
}

// Registers `Body` as the SQL function `name` under the guard.
template <auto Body>
int register_guarded_function(sqlite3* db, const char* name, int argument_count, int flags) {
    return sqlite3_create_function_v2(db, name, argument_count, flags, const_cast<char*>(name),
                                      guarded_sql_function<Body>, nullptr, nullptr, nullptr);
}

}  // namespace quillmate::internal
