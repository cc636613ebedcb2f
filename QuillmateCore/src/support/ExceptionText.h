#pragma once
// The words for an exception caught by a catch-all handler, for the places
// where no exception may pass: the C callbacks SQLite calls and the exported
// C functions.
namespace quillmate::internal {

// The message of the exception being handled; call only inside a catch
// block. A std::exception gives its what(), except std::bad_alloc when
// `out_of_memory` is given; anything else gives `unknown`. Nothing is
// copied, so the call cannot fail while an exception is in flight; the text
// lives as long as the exception.
const char* current_exception_message(const char* unknown,
                                      const char* out_of_memory = nullptr) noexcept;

}  // namespace quillmate::internal
