#include "expansion/QuillmateExpansionBudget.h"

#include <algorithm>

namespace quillmate {

QuillmateRegexBudget::QuillmateRegexBudget(Clock::duration allowance,
                                           QuillmateRegexBudget* enclosing)
    : allowance_(allowance), enclosing_(enclosing) {}

void QuillmateRegexBudget::start() {
    if (started_)
        return;
    started_ = true;
    deadline_ = Clock::now() + allowance_;
    if (enclosing_) {
        enclosing_->start();
        deadline_ = std::min(deadline_, enclosing_->deadline_);
        if (enclosing_->exhausted_)
            exhausted_ = true;
    }
}

bool QuillmateRegexBudget::expired() {
    if (exhausted_)
        return true;
    if (!started_)
        return false;
    const Clock::time_point now = Clock::now();
    if (now < deadline_)
        return false;
    exhausted_ = true;
    if (enclosing_ && now >= enclosing_->deadline_)
        enclosing_->exhausted_ = true;
    return true;
}

UBool QuillmateRegexBudget::on_match_step(const void* budget, std::int32_t) {
    // ICU hands the context back as it was given; the budget is ours to change.
    auto* self = const_cast<QuillmateRegexBudget*>(static_cast<const QuillmateRegexBudget*>(budget));
    return self->expired() ? false : true;
}

UBool QuillmateRegexBudget::on_find_progress(const void* budget, std::int64_t) {
    auto* self = const_cast<QuillmateRegexBudget*>(static_cast<const QuillmateRegexBudget*>(budget));
    if ((++self->progress_calls_ & 15) != 0)
        return true;
    return self->expired() ? false : true;
}

void QuillmateRegexBudget::attach(icu::RegexMatcher& matcher) {
    start();
    UErrorCode status = U_ZERO_ERROR;
    matcher.setMatchCallback(&QuillmateRegexBudget::on_match_step, this, status);
    matcher.setFindProgressCallback(&QuillmateRegexBudget::on_find_progress, this, status);
}

void QuillmateRegexBudget::detach(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    matcher.setMatchCallback(nullptr, nullptr, status);
    matcher.setFindProgressCallback(nullptr, nullptr, status);
}

}  // namespace quillmate
