#pragma once
// What the C interface keeps between calls: the result of a call whose
// caller buffer was too small (served to that caller's retry only) and the
// evaluation contexts a caller may continue or save later. The core context
// owns one of these; nothing here takes a lock.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/circular_buffer.hpp>

#include "expansion/QuillmateExpansionPerform.h"
#include "lang/QuillmateLangEvaluationContext.h"

namespace quillmate {

// The whole request of a call, every argument with its length before it, so
// that two different requests never share a key.
std::string make_request_key(std::initializer_list<std::string_view> arguments);

// Results kept for the retry of a call. A result is keyed by the full
// request, not by a hash, and only the immediate retry gets it: any later
// call drops whatever it does not take, so an old date, clipboard or command
// result is never handed to an unrelated later call.
template <typename Value>
class QuillmateRetryCache {
  public:
    static constexpr std::size_t capacity = 4;

    void store(std::string request, Value value) {
        for (auto& entry : entries_) {
            if (entry.first == request) {
                entry.second = std::move(value);
                return;
            }
        }
        entries_.push_back({std::move(request), std::move(value)});
    }

    // The kept result of exactly this request, if it is the newest one kept;
    // every entry is gone afterwards.
    std::optional<Value> take(std::string_view request) {
        std::optional<Value> value;
        if (!entries_.empty() && entries_.back().first == request)
            value = std::move(entries_.back().second);
        entries_.clear();
        return value;
    }

    std::size_t size() const noexcept { return entries_.size(); }

  private:
    boost::circular_buffer<std::pair<std::string, Value>> entries_{capacity};
};

inline constexpr std::size_t evaluation_context_ring_capacity = 16;

// Oldest first; a full ring overwrites the oldest. Kept contexts hold no
// nested lookup: whoever continues one sets it again.
using QuillmateEvaluationContextRing = boost::circular_buffer<QuillmateLangEvaluationContext>;

struct QuillmateExpansionCaches {
    QuillmateRetryCache<std::string> string_results;
    QuillmateRetryCache<QuillmateExpansionResult> expansion_results;
    QuillmateRetryCache<QuillmateLangEvaluationResult> evaluation_results;
    QuillmateEvaluationContextRing evaluation_contexts{evaluation_context_ring_capacity};
};

// Appends the context (the oldest falls out of a full ring).
void keep_evaluation_context(QuillmateEvaluationContextRing& ring,
                             QuillmateLangEvaluationContext context);
// Replaces the kept context of the same UUID in place, else appends.
void upsert_evaluation_context(QuillmateEvaluationContextRing& ring,
                               QuillmateLangEvaluationContext context);
// The kept context of that UUID, oldest first; null when none.
QuillmateLangEvaluationContext* find_evaluation_context(QuillmateEvaluationContextRing& ring,
                                                        const QuillmateUUID& uuid);

// The context's JSON form, compact (built in a per-call arena).
std::string evaluation_context_json(const QuillmateLangEvaluationContext& context);

// A new context for the application (a malformed rule UUID text gives the
// nil rule) over the model's persistent variables, kept at the newest end of
// the ring; its JSON form.
std::string create_evaluation_context(const QuillmateModel& model,
                                      QuillmateEvaluationContextRing& ring,
                                      const QuillmateApplicationID& application_id,
                                      std::string_view rule_uuid_text);

// The JSON form of the kept context with that UUID (malformed text names
// none); nothing when no kept context has it.
std::optional<std::string> get_evaluation_context(QuillmateEvaluationContextRing& ring,
                                                  std::string_view context_uuid_text);

}  // namespace quillmate
