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

void OutputTape::replaceSelection() {
    actual_.resize(actual_.size() - std::size_t(selected_));
    selected_ = 0;
}

void OutputTape::programSelectionReplaced() {
    if (programOver_)
        return;
    programRemoved_ += programSelected_;
    programSelected_ = 0;
}

void OutputTape::ownBackspace() {
    if (!programOver_ && programSelected_ == 0)
        ++programRemoved_;
    programSelectionReplaced();
    if (selected_ > 0)
        replaceSelection();
    else if (actual_.empty())
        overrun_ = true;
    else
        actual_.pop_back();
}

void OutputTape::ownSelectLeft() {
    if (!programOver_)
        ++programSelected_;
    if (std::size_t(selected_) < actual_.size())
        ++selected_;
    else
        overrun_ = true;
}

void OutputTape::ownCharacter(char16_t character, bool typed, char16_t shownAs) {
    if (typed) {
        programSelectionReplaced();
        replaceSelection();
        actual_.push_back(shownAs != 0 ? shownAs : character);
        if (shownAs != 0 && shownAs != character)
            disturbed_ = true;
    } else {
        disturbed_ = true;
    }
    if (!programOver_)
        programTyped_ += QChar(character);
}

void OutputTape::personCharacter(char16_t character, bool takenAlong, bool typed,
                                 char16_t shownAs) {
    if (!typed) {
        // Nothing reached the window: the character belongs after the
        // expansion, where the mend types it.
        untaken_ += QChar(character);
        disturbed_ = true;
        return;
    }
    programSelectionReplaced();
    replaceSelection();
    actual_.push_back(shownAs != 0 ? shownAs : character);
    disturbed_ = true;
    // A key taken along is removed and typed again by the program itself.
    if (takenAlong && !programOver_)
        ++takenAlong_;
    else
        untaken_ += QChar(character);
}

std::optional<OutputTape::Tokens> OutputTape::desired() const {
    const int removedBefore = programRemoved_ + programSelected_ - takenAlong_;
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
    if (!sure_ || overrun_ || selected_ > 0)
        return false;
    const std::optional<Tokens> want = desired();
    return want && actual_ == *want;
}

std::optional<OutputTape::Mend> OutputTape::mend() const {
    if (!sure_ || overrun_ || !disturbed_ || exact())
        return std::nullopt;
    const std::optional<Tokens> wanted = desired();
    if (!wanted)
        return std::nullopt;
    const Tokens& want = *wanted;
    // A selection left at the end goes with the first backspace.
    Tokens have = actual_;
    int backspaces = 0;
    if (selected_ > 0) {
        have.resize(have.size() - std::size_t(selected_));
        backspaces = 1;
    }
    const auto [mismatchHave, mismatchWant] = std::ranges::mismatch(have, want);
    Mend mend;
    mend.backspaces = backspaces + int(have.end() - mismatchHave);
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
