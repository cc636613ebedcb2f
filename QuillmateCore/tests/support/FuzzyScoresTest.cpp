#include "support/FuzzyScores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quillmate {
namespace {

// Expected values are written in the one arithmetic form the scores promise,
// (1.0 - d / (|a| + |b|)) * 100 with d = |a| + |b| - 2L, so each row states
// the LCS length L and the two lengths it was worked out from by hand.
double form(double distance, double length_sum) {
    return (1.0 - distance / length_sum) * 100;
}

// Compares doubles bit for bit: scores must match other tools exactly.
void expect_same_bits(double actual, double expected, const std::string& label) {
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0)
        << label << ": " << actual << " vs " << expected;
}

TEST(FuzzyScores, IndelSimilarityTable) {
    struct Case {
        std::string a, b;
        double expected;
    };
    const Case cases[] = {
        {"", "", 100.0},
        {"abc", "", 0.0},  // L 0, d 3 of 3
        {"", "abc", 0.0},
        {"ab", "ax", 50.0},  // L 1, d 2 of 4
        {"abc", "abc", 100.0},
        {"abc", "abd", form(2, 6)},
        // The form differs in the last bit from 100 * 2L / (|a| + |b|) here:
        // L 1 of lengths 3 and 4 gives 28.57142857142857, not ...573.
        {"abc", "cxyz", form(5, 7)},
        {"abcdefg", "bdfxxxx", form(8, 14)},  // L 3
        // Bytes, not characters: é composed (C3 A9) against e + U+0301
        // (65 CC 81) shares only "caf".
        {"caf\xC3\xA9", "cafe\xCC\x81", form(5, 11)},
        {"\xFF\x80", "\x80\xFF", form(2, 4)},  // L 1: high bytes compare as bytes
    };
    for (const auto& c : cases) {
        expect_same_bits(indel_similarity(c.a, c.b), c.expected, c.a + " | " + c.b);
        expect_same_bits(indel_similarity(c.b, c.a), c.expected, c.b + " | " + c.a);
    }
    EXPECT_NE(form(5, 7), 100.0 * 2 * 1 / 7) << "the table must exercise the exact form";
}

TEST(FuzzyScores, PartialRatioTable) {
    struct Case {
        std::string a, b;
        double expected;
    };
    const std::string hundred_a(100, 'a');
    const Case cases[] = {
        {"", "", 100.0},
        {"ab", "", 0.0},
        {"", "ab", 0.0},
        {"ab", "xaby", 100.0},  // contained
        {"xaby", "ab", 100.0},  // the shorter side is the needle either way
        // Windows of "xxabzz" hold at most "ab" (L 2 of 4 + 4); the prefix
        // "xxa" and the suffix "bzz" score lower.
        {"abcd", "xxabzz", 50.0},
        // The prefix "cd" (L 2 of 4 + 2) beats every window (L 2 of 4 + 4).
        {"abcd", "cdxxxxxx", form(2, 6)},
        // The suffix "ab" wins the same way at the other end.
        {"abcd", "xxxxxxab", form(2, 6)},
        // Equal lengths: only the swapped roles find the suffix "a" of "cca"
        // for the needle "bab" (L 1 of 3 + 1); unswapped the best is 40.
        {"cca", "bab", form(2, 4)},
        {"bab", "cca", form(2, 4)},
        {"abcd", "bcda", form(1, 7)},  // prefix "bcd": L 3 of 4 + 3
        // Non-ASCII: the needle é (C3 A9) against e + U+0301: the window
        // "e\xCC" shares nothing, the one-byte prefix and suffix neither.
        {"\xC3\xA9", "e\xCC\x81", 0.0},
        // ß (C3 9F) in "stra\xC3\x9F" + "e": contained as bytes.
        {"\xC3\x9F",
         "stra\xC3\x9F"
         "e",
         100.0},
        // A needle of 100 bytes spans two mask words: the best window holds
        // 99 of its bytes (L 99 of 100 + 100).
        {hundred_a, std::string(50, 'x') + std::string(99, 'a') + "y", form(2, 200)},
        // 70 bytes, the last one only found across the word boundary.
        {std::string(69, 'b') + "c", std::string(10, 'z') + std::string(69, 'b') + "zc",
         form(2, 140)},
    };
    for (const auto& c : cases) {
        expect_same_bits(partial_ratio(c.a, c.b), c.expected,
                         c.a.substr(0, 20) + " | " + c.b.substr(0, 20));
    }
}

TEST(FuzzyScores, PartialTokenSetRatioTable) {
    struct Case {
        std::string a, b;
        double expected;
    };
    const Case cases[] = {
        {"", "abc", 0.0},
        {"abc", " \t\n", 0.0},          // no tokens on one side
        {"foo bar", "bar baz", 100.0},  // a common token
        {"foo\x1C"
         "bar",
         "xx\x1F"
         "bar",
         100.0},  // 1C-1F separate tokens too
        // No common token: partial_ratio of "abc" and "abd"; the prefix "ab"
        // of "abd" (L 2 of 3 + 2) beats the whole window (L 2 of 3 + 3).
        {"abc", "abd", form(1, 5)},
        // Sorted and de-duplicated: "b a a" becomes "a b", against "c":
        // no byte in common.
        {"b a a", "c", 0.0},
        // Sorting reads bytes as signed char, so "\xA9a" sorts before "b"
        // and the left side joins to "\xA9a b": its prefix "\xA9" matches
        // the needle "\xA9\xC3" (L 1 of 2 + 1). Unsigned order would join
        // "b \xA9a" and score 50.
        {"b \xA9"
         "a",
         "\xA9\xC3", form(1, 3)},
        // A non-breaking space (C2 A0) separates nothing: "x\xC2\xA0y" is one
        // token against "x y", whose best windows are the prefix "x" and the
        // suffix "y" (L 1 of 3 + 1).
        {"x\xC2\xA0y", "y x", form(2, 4)},
    };
    for (const auto& c : cases) {
        expect_same_bits(partial_token_set_ratio(c.a, c.b), c.expected, c.a + " | " + c.b);
    }
}

// Reference implementations: the plain dynamic-programming LCS and an
// exhaustive scan of every window, prefix and suffix without any filter.
std::size_t reference_lcs(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const char x : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::size_t above = row[j + 1];
            row[j + 1] = x == b[j] ? diagonal + 1 : std::max(row[j + 1], row[j]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

double reference_indel(const std::string& a, const std::string& b) {
    const double sum = static_cast<double>(a.size() + b.size());
    if (sum == 0)
        return 100.0;
    return (1.0 - static_cast<double>(a.size() + b.size() - 2 * reference_lcs(a, b)) / sum) * 100;
}

double reference_partial_ordered(const std::string& s1, const std::string& s2) {
    double best = 0;
    for (std::size_t i = 1; i < s1.size(); ++i)
        best = std::max(best, reference_indel(s1, s2.substr(0, i)));
    for (std::size_t i = 0; i + s1.size() <= s2.size(); ++i)
        best = std::max(best, reference_indel(s1, s2.substr(i, s1.size())));
    for (std::size_t i = s2.size() - s1.size(); i < s2.size(); ++i)
        best = std::max(best, reference_indel(s1, s2.substr(i)));
    return best;
}

double reference_partial(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty())
        return a.empty() && b.empty() ? 100.0 : 0.0;
    if (a.size() > b.size())
        return reference_partial_ordered(b, a);
    if (a.size() < b.size())
        return reference_partial_ordered(a, b);
    const double score = reference_partial_ordered(a, b);
    return score == 100.0 ? score : std::max(score, reference_partial_ordered(b, a));
}

TEST(FuzzyScores, AgreeWithExhaustiveReferenceOnRandomTexts) {
    std::mt19937 random(7);
    // Few distinct bytes (high ones included) so that texts share a lot.
    const std::string alphabet = "ab c\xC3\xA9";
    const auto text = [&](std::size_t max_length) {
        std::string result(random() % (max_length + 1), ' ');
        for (char& c : result)
            c = alphabet[random() % alphabet.size()];
        return result;
    };
    for (int round = 0; round < 340; ++round) {
        // Needles up to 150 bytes cover one, two and three mask words.
        const std::size_t limit = round < 300 ? 12 : 150;
        const std::string a = text(limit);
        const std::string b = text(round % 2 == 0 ? limit : limit * 2);
        ASSERT_EQ(longest_common_subsequence(a, b), reference_lcs(a, b)) << a << " | " << b;
        expect_same_bits(indel_similarity(a, b), reference_indel(a, b), "indel " + a + "|" + b);
        expect_same_bits(partial_ratio(a, b), reference_partial(a, b), "partial " + a + "|" + b);
    }
}

}  // namespace
}  // namespace quillmate
