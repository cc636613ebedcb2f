#include "model/QuillmateSearchTypes.h"

#include <array>

namespace quillmate {

namespace {

// Indexed by the enumeration's value.
constexpr std::array<std::string_view, 6> result_kind_texts = {
    "", "QuillmateHost", "QuillmateSet", "QuillmateRule", "QuillmateVariable", "CalculationResult",
};

}  // namespace

std::string_view to_string(QuillmateSearchResultKind kind) noexcept {
    const auto index = static_cast<std::size_t>(kind);
    return index < result_kind_texts.size() ? result_kind_texts[index] : std::string_view{};
}

QuillmateSearchResultKind search_result_kind_from_string(std::string_view text) noexcept {
    // From 1: the empty text names no kind.
    for (std::size_t index = 1; index < result_kind_texts.size(); ++index) {
        if (result_kind_texts[index] == text) {
            return static_cast<QuillmateSearchResultKind>(index);
        }
    }
    return QuillmateSearchResultKind::none;
}

QuillmateSearchKind search_kind_from_string(std::string_view text) noexcept {
    return text == "quick" ? QuillmateSearchKind::quick : QuillmateSearchKind::regular;
}

}  // namespace quillmate
