#pragma once
// One to three random pages of a database file damaged at once, as
// misdirected or torn writes leave them: another page of the file written
// over one, a run of random bytes, a page of zeros. Made from a seed; the
// description says what was done, so that a failing case names itself.
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quillmate::test {

inline constexpr long long damaged_page_size = 4096;

struct page_damage_plan {
    std::vector<std::pair<long long, std::string>> patches;  // offset, bytes written there
    std::string description;
};

// The damage for `seed` of a file of `bytes` (whole pages of 4 KiB); each
// page written over another is taken from `bytes` as they are.
inline page_damage_plan random_page_damage(const std::string& bytes, std::uint32_t seed) {
    std::mt19937 pick(seed);
    const long long pages = static_cast<long long>(bytes.size()) / damaged_page_size;
    page_damage_plan plan;
    if (pages == 0) {
        return plan;
    }
    const int count = 1 + static_cast<int>(pick() % 3);
    for (int i = 0; i < count; ++i) {
        const long long page = 1 + static_cast<long long>(pick() % pages);
        const long long start = (page - 1) * damaged_page_size;
        switch (pick() % 3) {
            case 0: {
                const long long other = 1 + static_cast<long long>(pick() % pages);
                plan.patches.emplace_back(
                    start, bytes.substr(static_cast<std::size_t>((other - 1) * damaged_page_size),
                                        damaged_page_size));
                plan.description +=
                    "page " + std::to_string(other) + " over " + std::to_string(page) + "; ";
                break;
            }
            case 1: {
                const long long length = 8 + static_cast<long long>(pick() % 57);
                const long long at =
                    start + static_cast<long long>(pick() % (damaged_page_size - length));
                std::string run(static_cast<std::size_t>(length), '\0');
                for (char& c : run) {
                    c = static_cast<char>(pick() & 0xFF);
                }
                plan.patches.emplace_back(at, std::move(run));
                plan.description +=
                    std::to_string(length) + " random bytes at " + std::to_string(at) + "; ";
                break;
            }
            default:
                plan.patches.emplace_back(start, std::string(damaged_page_size, '\0'));
                plan.description += "page " + std::to_string(page) + " zeroed; ";
                break;
        }
    }
    return plan;
}

inline void apply_page_damage(std::string& bytes, const page_damage_plan& plan) {
    for (const auto& [offset, patch] : plan.patches) {
        bytes.replace(static_cast<std::size_t>(offset), patch.size(), patch);
    }
}

}  // namespace quillmate::test
