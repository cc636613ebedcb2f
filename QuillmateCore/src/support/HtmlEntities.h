#pragma once
// The HTML standard's named character references: each name (without "&"
// and ";", compared case-sensitively) with the one or two code points it
// stands for. The table is a constant, sorted by name, so it needs no set-up
// and lookups are a binary search.
#include <cstddef>
#include <span>
#include <string_view>

namespace quillmate::internal {

struct HtmlEntity {
    std::string_view name;
    char32_t code_points[2];  // the second is 0 when the name stands for one

    constexpr std::u32string_view replacement() const noexcept {
        return {code_points, code_points[1] == 0 ? std::size_t{1} : std::size_t{2}};
    }
};

// Every entry, sorted by name in byte order.
std::span<const HtmlEntity> html_entities() noexcept;

// The length of the longest name: a longer candidate cannot be an entity.
inline constexpr std::size_t kLongestHtmlEntityName = 31;

// The replacement for a name, or an empty view when the name is none.
std::u32string_view find_html_entity(std::string_view name) noexcept;

}  // namespace quillmate::internal
