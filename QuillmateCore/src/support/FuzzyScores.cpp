#include "support/FuzzyScores.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmate {

namespace {

// The bit-parallel longest common subsequence (Hyyrö): for a needle of n
// bytes, bit j of the mask of byte c says whether needle[j] == c. Scanning a
// text keeps one state word per 64 needle bytes; after each text byte the
// number of zero bits in the state is the LCS of the needle and the text read
// so far. One text byte costs one add, and, or per word, so a 300-byte text
// against a 20-byte needle takes 300 steps instead of 6,000 table cells.
class NeedleMasks {
  public:
    NeedleMasks(std::string_view needle, bool reversed) : length_(needle.size()) {
        words_ = (length_ + 63) / 64;
        // Needles of up to 64 bytes (nearly every search text) keep their
        // masks in the object: scoring many texts then allocates nothing.
        if (words_ <= 1) {
            inline_masks_.fill(0);
            masks_ = inline_masks_.data();
            state_ = &inline_state_;
        } else {
            heap_masks_.assign(256 * words_, 0);
            heap_state_.assign(words_, 0);
            masks_ = heap_masks_.data();
            state_ = heap_state_.data();
        }
        for (std::size_t j = 0; j < length_; ++j) {
            const auto byte =
                static_cast<unsigned char>(reversed ? needle[length_ - 1 - j] : needle[j]);
            masks_[byte * words_ + j / 64] |= std::uint64_t{1} << (j % 64);
        }
        reset();
    }
    NeedleMasks(const NeedleMasks&) = delete;
    NeedleMasks& operator=(const NeedleMasks&) = delete;

    void reset() { std::fill(state_, state_ + words_, ~std::uint64_t{0}); }

    // Feeds one text byte.
    void step(unsigned char byte) {
        const std::uint64_t* mask = &masks_[byte * words_];
        if (words_ == 1) {
            const std::uint64_t s = state_[0];
            const std::uint64_t u = s & mask[0];
            state_[0] = (s + u) | (s - u);
            return;
        }
        // u is a subset of s bit for bit, so s - u borrows nothing across
        // words; only the addition carries.
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < words_; ++w) {
            const std::uint64_t s = state_[w];
            const std::uint64_t u = s & mask[w];
            const std::uint64_t with_carry = s + carry;
            const std::uint64_t carry_1 = with_carry < carry ? 1 : 0;
            const std::uint64_t sum = with_carry + u;
            const std::uint64_t carry_2 = sum < u ? 1 : 0;
            carry = carry_1 | carry_2;
            state_[w] = sum | (s - u);
        }
    }

    // LCS of the needle and every byte fed since the last reset.
    std::size_t lcs() const {
        std::size_t count = 0;
        for (std::size_t w = 0; w < words_; ++w) {
            std::uint64_t zeros = ~state_[w];
            const std::size_t bits_here = std::min<std::size_t>(64, length_ - w * 64);
            if (bits_here < 64) {
                zeros &= (std::uint64_t{1} << bits_here) - 1;
            }
            count += static_cast<std::size_t>(std::popcount(zeros));
        }
        return count;
    }

    std::size_t lcs_of(std::string_view text) {
        reset();
        for (const char c : text) {
            step(static_cast<unsigned char>(c));
        }
        return lcs();
    }

  private:
    std::size_t length_ = 0;
    std::size_t words_ = 0;
    std::uint64_t* masks_ = nullptr;
    std::uint64_t* state_ = nullptr;
    std::array<std::uint64_t, 256> inline_masks_;
    std::uint64_t inline_state_ = 0;
    std::vector<std::uint64_t> heap_masks_;
    std::vector<std::uint64_t> heap_state_;
};

// The one arithmetic form of the Indel similarity (see the header).
double indel_score(std::size_t length_a, std::size_t length_b, std::size_t lcs) {
    const std::size_t length_sum = length_a + length_b;
    if (length_sum == 0) {
        return 100.0;
    }
    const std::size_t distance = length_sum - 2 * lcs;
    return (1.0 - static_cast<double>(distance) / static_cast<double>(length_sum)) * 100;
}

// partial_ratio with |shorter| <= |longer|, both non-empty.
double partial_ratio_ordered(std::string_view shorter, std::string_view longer) {
    const std::size_t n = shorter.size();
    const std::size_t m = longer.size();
    // A window equal to the needle scores exactly 100 in the form above.
    if (longer.find(shorter) != std::string_view::npos) {
        return 100.0;
    }
    std::array<bool, 256> in_needle{};
    for (const char c : shorter) {
        in_needle[static_cast<unsigned char>(c)] = true;
    }

    NeedleMasks forward(shorter, false);
    double best = 0.0;

    // Prefixes longer[0:i], 1 <= i < n: one pass, reading the LCS after each
    // byte. A prefix ending in a byte the needle lacks scores below the
    // prefix before it, so only the others are scored.
    for (std::size_t i = 1; i < n && i <= m; ++i) {
        const auto byte = static_cast<unsigned char>(longer[i - 1]);
        forward.step(byte);
        if (in_needle[byte]) {
            best = std::max(best, indel_score(n, i, forward.lcs()));
        }
    }

    // Full windows longer[i:i+n]. The LCS of a window is at most the number
    // of its bytes the needle can pair up with (counted per byte value and
    // kept up to date as the window slides); a window whose bound cannot
    // beat the best score so far is not computed. Skipping it leaves the
    // maximum unchanged.
    std::array<std::uint32_t, 256> needle_count{};
    for (const char c : shorter) {
        ++needle_count[static_cast<unsigned char>(c)];
    }
    std::array<std::uint32_t, 256> window_count{};
    std::size_t pairable = 0;
    const auto add = [&](unsigned char byte) {
        if (window_count[byte]++ < needle_count[byte]) {
            ++pairable;
        }
    };
    const auto remove = [&](unsigned char byte) {
        if (--window_count[byte] < needle_count[byte]) {
            --pairable;
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        add(static_cast<unsigned char>(longer[i]));
    }
    for (std::size_t start = 0; start + n <= m; ++start) {
        if (start > 0) {
            remove(static_cast<unsigned char>(longer[start - 1]));
            add(static_cast<unsigned char>(longer[start + n - 1]));
        }
        if (indel_score(n, n, pairable) <= best) {
            continue;
        }
        best = std::max(best, indel_score(n, n, forward.lcs_of(longer.substr(start, n))));
        if (best == 100.0) {
            return best;
        }
    }

    // Suffixes longer[i:], m - n < i < m: the reversed needle against the
    // longer text read backwards, again one pass. Same filter on the first
    // byte of the suffix.
    if (n > 1) {
        NeedleMasks backward(shorter, true);
        for (std::size_t length = 1; length < n && length <= m; ++length) {
            const auto byte = static_cast<unsigned char>(longer[m - length]);
            backward.step(byte);
            if (in_needle[byte]) {
                best = std::max(best, indel_score(n, length, backward.lcs()));
            }
        }
    }
    return best;
}

bool is_token_separator(unsigned char byte) {
    return (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x1F) || byte == 0x20;
}

bool signed_byte_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<signed char>(x) < static_cast<signed char>(y);
    });
}

std::vector<std::string_view> sorted_unique_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_token_separator(static_cast<unsigned char>(text[i]))) {
            if (i > start) {
                tokens.push_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    std::sort(tokens.begin(), tokens.end(), signed_byte_less);
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

std::string join_tokens(const std::vector<std::string_view>& tokens) {
    std::string joined;
    for (const std::string_view token : tokens) {
        if (!joined.empty()) {
            joined.push_back(' ');
        }
        joined.append(token);
    }
    return joined;
}

}  // namespace

std::size_t longest_common_subsequence(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        return 0;
    }
    // The shorter text as needle: fewer state words per step.
    if (a.size() > b.size()) {
        std::swap(a, b);
    }
    NeedleMasks masks(a, false);
    return masks.lcs_of(b);
}

double indel_similarity(std::string_view a, std::string_view b) {
    return indel_score(a.size(), b.size(), longest_common_subsequence(a, b));
}

double partial_ratio(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        return a.empty() && b.empty() ? 100.0 : 0.0;
    }
    if (a.size() > b.size()) {
        return partial_ratio_ordered(b, a);
    }
    if (a.size() < b.size()) {
        return partial_ratio_ordered(a, b);
    }
    const double score = partial_ratio_ordered(a, b);
    if (score == 100.0) {
        return score;
    }
    return std::max(score, partial_ratio_ordered(b, a));
}

double partial_token_set_ratio(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> tokens_a = sorted_unique_tokens(a);
    std::vector<std::string_view> tokens_b = sorted_unique_tokens(b);
    if (tokens_a.empty() || tokens_b.empty()) {
        return 0.0;
    }
    std::vector<std::string_view> only_a;
    for (const std::string_view token : tokens_a) {
        const auto found = std::find(tokens_b.begin(), tokens_b.end(), token);
        if (found != tokens_b.end()) {
            return 100.0;
        }
        only_a.push_back(token);
    }
    // No token in common: both differences are the whole lists.
    return partial_ratio(join_tokens(only_a), join_tokens(tokens_b));
}

}  // namespace quillmate
