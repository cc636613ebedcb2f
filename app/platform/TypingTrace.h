#pragma once
// A developer's trace of the typing road, to reconstruct a mangled text
// after the fact: each key the capture reads, each hold, each key let go of
// or given back, each change of the typing buffer and each match decision,
// one line each, stamped with the system's monotonic clock (seconds, to a
// tenth of a millisecond).
//
// Off unless QM_TYPING_TRACE names a file when the program starts; then
// lines are appended to it, each with one write, from any thread. Off, a
// line costs one test of a flag (callers that format text first ask
// typingTraceOn()). The lines carry keycodes and the typed buffer: a test
// machine's tool, never a user's setting.
namespace platform {

bool typingTraceOn();
void typingTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
