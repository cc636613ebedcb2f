#include "capi/QuillmateCapiRetry.h"

#include <atomic>
#include <mutex>

#include "context/QuillmateContext.h"
#include "expansion/QuillmateExpansionCaches.h"
#include "support/Compression.h"

namespace quillmate::internal::capi {

namespace {

// Guarded by their own lock: the exports reach them under the export lock,
// the context's cache clearing under the context mutex (lock order: export,
// context, these).
struct kept_results {
    std::mutex mutex;
    // How many results are kept in all, readable without the lock: the
    // common call finds nothing kept and returns at once.
    std::atomic<std::size_t> count{0};
    QuillmateRetryCache<std::string> texts;
    QuillmateRetryCache<QuillmateExpansionResult> expansions;
    QuillmateRetryCache<QuillmateLangEvaluationResult> evaluations;
};

// Never destroyed: a program may shut the core down from a destructor of
// its own that runs after this function's statics are gone.
kept_results& results() {
    static kept_results* const instance = [] {
        auto* made = new kept_results;
        register_context_cache_clearer([made] {
            const std::lock_guard lock(made->mutex);
            made->texts = {};
            made->expansions = {};
            made->evaluations = {};
            made->count = 0;
        });
        return made;
    }();
    return *instance;
}

std::string request_key(retry_request request) {
    return make_request_key(request);
}

template <typename Value>
std::optional<Value> take(QuillmateRetryCache<Value>& cache, retry_request request) {
    if (cache.size() == 0) {
        return std::nullopt;
    }
    return cache.take(request_key(request));
}

// Called with the lock held after every change.
void recount(kept_results& kept) {
    kept.count = kept.texts.size() + kept.expansions.size() + kept.evaluations.size();
}

}  // namespace

std::optional<std::string> take_kept_text(retry_request request) {
    auto& kept = results();
    if (kept.count.load(std::memory_order_relaxed) == 0) {
        return std::nullopt;
    }
    std::optional<std::string> frame;
    {
        const std::lock_guard lock(kept.mutex);
        frame = take(kept.texts, request);
        recount(kept);
    }
    if (!frame || !current_context().initialized) {
        return std::nullopt;
    }
    return expand_string(*frame);
}

void keep_text(retry_request request, std::string_view text) {
    if (!current_context().initialized) {
        return;
    }
    std::string frame = compress_string(text);
    auto& kept = results();
    const std::lock_guard lock(kept.mutex);
    kept.texts.store(request_key(request), std::move(frame));
    recount(kept);
}

std::optional<QuillmateExpansionResult> take_kept_expansion(retry_request request) {
    auto& kept = results();
    if (kept.count.load(std::memory_order_relaxed) == 0) {
        return std::nullopt;
    }
    const std::lock_guard lock(kept.mutex);
    auto result = take(kept.expansions, request);
    recount(kept);
    if (!current_context().initialized) {
        return std::nullopt;
    }
    return result;
}

void keep_expansion(retry_request request, QuillmateExpansionResult result) {
    if (!current_context().initialized) {
        return;
    }
    auto& kept = results();
    const std::lock_guard lock(kept.mutex);
    kept.expansions.store(request_key(request), std::move(result));
    recount(kept);
}

std::optional<QuillmateLangEvaluationResult> take_kept_evaluation(retry_request request) {
    auto& kept = results();
    if (kept.count.load(std::memory_order_relaxed) == 0) {
        return std::nullopt;
    }
    const std::lock_guard lock(kept.mutex);
    auto result = take(kept.evaluations, request);
    recount(kept);
    if (!current_context().initialized) {
        return std::nullopt;
    }
    return result;
}

void keep_evaluation(retry_request request, QuillmateLangEvaluationResult result) {
    if (!current_context().initialized) {
        return;
    }
    auto& kept = results();
    const std::lock_guard lock(kept.mutex);
    kept.evaluations.store(request_key(request), std::move(result));
    recount(kept);
}

std::size_t kept_result_count() {
    auto& kept = results();
    const std::lock_guard lock(kept.mutex);
    return kept.texts.size() + kept.expansions.size() + kept.evaluations.size();
}

}  // namespace quillmate::internal::capi
