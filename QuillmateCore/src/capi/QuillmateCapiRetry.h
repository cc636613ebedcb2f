#pragma once
// The results the C interface keeps for a caller's retry. A caller whose
// buffer was too small calls again with a larger one; the operation behind
// a caching export (a save, a command, an expansion, an evaluation) must not
// run twice for that, since it writes, counts or evaluates markers whose
// outcome changes.
//
// A result is keyed by the whole request (the export's name and every
// argument), never by a hash, and only the immediately following call of the
// same cache can take it: any other call drops it, so a stale date, clipboard
// or command result never reaches an unrelated later call. A result that was
// not produced whole (an exception) is never kept. Results are kept only
// while the core is initialised; clearing the context's caches (shut-down,
// initialisation, demo mode) empties them.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "capi/QuillmateCapiSupport.h"
#include "expansion/QuillmateExpansionPerform.h"
#include "lang/QuillmateLangEvaluationContext.h"

namespace quillmate::internal::capi {

using retry_request = std::initializer_list<std::string_view>;

// The kept text of exactly this request (decompressed), if it was the last
// one kept; every kept text is gone afterwards.
std::optional<std::string> take_kept_text(retry_request request);
// Keeps the text compressed.
void keep_text(retry_request request, std::string_view text);

std::optional<QuillmateExpansionResult> take_kept_expansion(retry_request request);
void keep_expansion(retry_request request, QuillmateExpansionResult result);

std::optional<QuillmateLangEvaluationResult> take_kept_evaluation(retry_request request);
void keep_evaluation(retry_request request, QuillmateLangEvaluationResult result);

// How many results are kept in all (for tests).
std::size_t kept_result_count();

// A text export whose operation must not run twice for one logical call:
// the kept text of this request is the answer when there is one, else
// `body` runs. A text that does not fit the buffer is kept for the retry,
// unless it came from an exception. An empty text that does not fit is kept
// only with `keep_empty`; without it the answer is 1 (the size of the empty
// text).
template <typename Body>
std::size_t retried_text_export(retry_request request, bool keep_empty, char* buffer,
                                std::size_t size, Body&& body) noexcept {
    std::string text;
    try {
        const std::lock_guard lock(export_mutex());
        bool whole = true;
        if (auto kept = take_kept_text(request)) {
            text = std::move(*kept);
        } else {
            try {
                text = std::forward<Body>(body)();
            } catch (...) {
                text = handle_current_exception();
                whole = false;
            }
        }
        const std::size_t needed = text.size() + 1;
        if (buffer != nullptr && size >= needed) {
            return copy_text_result(text, buffer, size);
        }
        if (whole && (keep_empty || !text.empty())) {
            keep_text(request, text);
        }
        return needed;
    } catch (...) {
        // The lock or keeping the text failed; the operation ran at most once.
        text = handle_current_exception();
    }
    return copy_text_result(text, buffer, size);
}

}  // namespace quillmate::internal::capi
