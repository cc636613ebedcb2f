#include "keystroke/OutputTape.h"

#include <algorithm>

namespace keystroke {

namespace {
// Characters before the removed ones that a backspace of the output may
// still reach (a script's own backspaces): more make the tape unsure.
constexpr int kPriorCharacters = 256;
}  // namespace

OutputTape::OutputTape(int removed) {
    const int prior = kPriorCharacters + std::max(removed, 0);
    actual_.reserve(std::size_t(prior) + 64);
    for (int i = prior; i > 0; --i)
        actual_.push_back(-i);
    before_ = actual_;
}

void OutputTape::ownBackspace() {
    if (actual_.empty())
        overrun_ = true;
    else
        actual_.pop_back();
    if (programOver_)
        return;
    // A program that types and then removes (a key typed before the
    // backspaces, a selection) is not one the tape follows.
    if (!programTyped_.isEmpty())
        sure_ = false;
    ++programBackspaces_;
}

void OutputTape::ownCharacter(char16_t character, bool typed) {
    if (typed)
        actual_.push_back(character);
    if (!programOver_)
        programTyped_ += QChar(character);
}

void OutputTape::personCharacter(char16_t character, bool takenAlong) {
    actual_.push_back(character);
    if (takenAlong && !programOver_)
        ++takenAlong_;
    else
        untaken_ += QChar(character);
}

std::optional<OutputTape::Tokens> OutputTape::desired() const {
    // Each key taken along has a backspace of its own: the rest removed
    // what the window had before.
    const int removedBefore = programBackspaces_ - takenAlong_;
    if (removedBefore < 0 || std::size_t(removedBefore) > before_.size())
        return std::nullopt;
    Tokens tokens(before_.begin(), before_.end() - removedBefore);
    for (const QChar c : programTyped_)
        tokens.push_back(c.unicode());
    for (const QChar c : untaken_)
        tokens.push_back(c.unicode());
    return tokens;
}

bool OutputTape::exact() const {
    if (!sure_ || overrun_)
        return false;
    const std::optional<Tokens> want = desired();
    return want && actual_ == *want;
}

std::optional<OutputTape::Mend> OutputTape::mend() const {
    if (!sure_ || overrun_)
        return std::nullopt;
    const std::optional<Tokens> wanted = desired();
    if (!wanted)
        return std::nullopt;
    const Tokens& want = *wanted;
    const auto [mismatchActual, mismatchWant] = std::ranges::mismatch(actual_, want);
    if (mismatchActual == actual_.end() && mismatchWant == want.end())
        return std::nullopt;
    Mend mend;
    mend.backspaces = int(actual_.end() - mismatchActual);
    for (auto it = mismatchWant; it != want.end(); ++it) {
        // What stood before the removed text is never typed again: the
        // window lost some of it, which no mend brings back.
        if (*it < 0)
            return std::nullopt;
        mend.text += QChar(char16_t(*it));
    }
    return mend;
}

}  // namespace keystroke
