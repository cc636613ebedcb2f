#include "model/QuillmateEnums.h"

#include <cstddef>

#include "support/QuillmateLog.h"

namespace quillmate {
namespace {

// The texts of one enumeration, indexed by value; index 0 is the empty text
// where 0 means unset.
template <std::size_t N>
std::string_view text_at(const std::array<std::string_view, N>& texts,
                         std::uint8_t value) noexcept {
    return value < N ? texts[value] : std::string_view{};
}

// The value whose text equals `text` exactly; 0 when none does (the empty
// text included, as it names only the unset value).
template <typename Enum, std::size_t N>
Enum value_of(const std::array<std::string_view, N>& texts, std::string_view text) noexcept {
    if (text.empty())
        return Enum{};
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == text)
            return static_cast<Enum>(i);
    }
    return Enum{};
}

constexpr std::array<std::string_view, 3> expand_texts{"", "expand_on_match",
                                                       "expand_at_word_break"};
constexpr std::array<std::string_view, 4> case_texts{"", "case_match", "case_ignore", "case_apply"};
constexpr std::array<std::string_view, 5> chain_texts{"", "chain_none", "chain_previous",
                                                      "chain_next", "chain_previous_next"};
constexpr std::array<std::string_view, 5> quicksearch_texts{
    "", "quicksearch_include_none", "quicksearch_include_abbreviation",
    "quicksearch_include_expansion", "quicksearch_include_abbreviation_expansion"};
constexpr std::array<std::string_view, 3> access_texts{"", "local", "synced"};
constexpr std::array<std::string_view, 3> activity_texts{"", "paused", "resumed"};
constexpr std::array<std::string_view, 2> permission_texts{"r", "rw"};

template <typename Enum>
constexpr std::uint8_t raw(Enum value) noexcept {
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string_view to_string(QuillmateRuleExpandOption option) noexcept {
    return text_at(expand_texts, raw(option));
}
std::string_view to_string(QuillmateRuleCaseOption option) noexcept {
    return text_at(case_texts, raw(option));
}
std::string_view to_string(QuillmateRuleChainOption option) noexcept {
    return text_at(chain_texts, raw(option));
}
std::string_view to_string(QuillmateQuickSearchInclusionOption option) noexcept {
    return text_at(quicksearch_texts, raw(option));
}
std::string_view to_string(QuillmateAccessOption option) noexcept {
    return text_at(access_texts, raw(option));
}
std::string_view to_string(QuillmateActivityOption option) noexcept {
    return text_at(activity_texts, raw(option));
}
std::string_view to_string(QuillmateSetPermissionOption option) noexcept {
    return text_at(permission_texts, raw(option));
}

QuillmateRuleExpandOption expand_option_from_string(std::string_view text) noexcept {
    return value_of<QuillmateRuleExpandOption>(expand_texts, text);
}
QuillmateRuleCaseOption case_option_from_string(std::string_view text) noexcept {
    return value_of<QuillmateRuleCaseOption>(case_texts, text);
}
QuillmateRuleChainOption chain_option_from_string(std::string_view text) noexcept {
    return value_of<QuillmateRuleChainOption>(chain_texts, text);
}
QuillmateQuickSearchInclusionOption quicksearch_inclusion_option_from_string(
    std::string_view text) noexcept {
    return value_of<QuillmateQuickSearchInclusionOption>(quicksearch_texts, text);
}
QuillmateAccessOption access_option_from_string(std::string_view text) noexcept {
    // Older documents spell the two values differently.
    if (text == "is_local")
        return QuillmateAccessOption::local;
    if (text == "is_synced" || text == "synchronized")
        return QuillmateAccessOption::synced;
    return value_of<QuillmateAccessOption>(access_texts, text);
}
QuillmateActivityOption activity_option_from_string(std::string_view text) noexcept {
    return value_of<QuillmateActivityOption>(activity_texts, text);
}
QuillmateSetPermissionOption permission_option_from_string(std::string_view text) noexcept {
    // Read-write unless read-only is asked for explicitly.
    if (text == "r" || text == "R")
        return QuillmateSetPermissionOption::r;
    return QuillmateSetPermissionOption::rw;
}

std::uint64_t expansion_preload_option_to_size(expansion_preload_option option) noexcept {
    switch (option) {
        case expansion_preload_option::preload_256_bytes:
            return 256;
        case expansion_preload_option::preload_1024_bytes:
            return 1024;
        case expansion_preload_option::preload_16384_bytes:
            return 16384;
        case expansion_preload_option::preload_1048576_bytes:
            return 1048576;
        case expansion_preload_option::preload_nothing:
            return 0;
    }
    return 0;
}

const std::array<std::pair<std::string_view, QuillmateExpansionType::kind>, 8> expansion_types{{
    {"text/plain", QuillmateExpansionType::text_plain},
    {"text/richtext", QuillmateExpansionType::text_richtext},
    {"text/rtf", QuillmateExpansionType::text_rtf},
    {"text/html", QuillmateExpansionType::text_html},
    {"application/pdf", QuillmateExpansionType::application_pdf},
    {"image/png", QuillmateExpansionType::image_png},
    {"image/tiff", QuillmateExpansionType::image_tiff},
    {"image/jpeg", QuillmateExpansionType::image_jpeg},
}};

QuillmateExpansionType::QuillmateExpansionType(std::string_view mime_type) {
    if (mime_type.empty())
        return;
    for (const auto& [text, kind] : expansion_types) {
        if (text == mime_type) {
            value_ = kind;
            return;
        }
    }
    // Unknown content is still shown as text rather than lost.
    QM_LOG_WARN("unknown expansion type '{}', using text/plain", mime_type);
    value_ = text_plain;
}

std::string_view QuillmateExpansionType::view() const noexcept {
    for (const auto& [text, kind] : expansion_types) {
        if (kind == value_)
            return text;
    }
    return {};
}

}  // namespace quillmate
