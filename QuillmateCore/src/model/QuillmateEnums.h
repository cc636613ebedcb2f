#pragma once
// The small enumerations stored in the core's records, each in one unsigned
// byte, with their fixed lower-case texts. `to_string` gives the text of a
// value (static storage) and the empty text for an unset value or a value
// outside the table; the parsers compare the whole text, case-sensitively,
// and give 0 for any other text (the permission parser has its own rule).
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace quillmate {

enum class QuillmateRuleExpandOption : std::uint8_t {
    unset = 0,
    expand_on_match = 1,
    expand_at_word_break = 2,
};

enum class QuillmateRuleCaseOption : std::uint8_t {
    unset = 0,
    case_match = 1,
    case_ignore = 2,
    case_apply = 3,
};

enum class QuillmateRuleChainOption : std::uint8_t {
    unset = 0,
    chain_none = 1,
    chain_previous = 2,
    chain_next = 3,
    chain_previous_next = 4,
};

enum class QuillmateQuickSearchInclusionOption : std::uint8_t {
    unset = 0,
    quicksearch_include_none = 1,
    quicksearch_include_abbreviation = 2,
    quicksearch_include_expansion = 3,
    quicksearch_include_abbreviation_expansion = 4,
};

// Whether a set, subscription or variable takes part in synchronisation.
enum class QuillmateAccessOption : std::uint8_t {
    unset = 0,
    local = 1,
    synced = 2,
};

enum class QuillmateActivityOption : std::uint8_t {
    unset = 0,
    paused = 1,
    resumed = 2,
};

// Read-only ("r") or read-write ("rw"); there is no unset value.
enum class QuillmateSetPermissionOption : std::uint8_t {
    r = 0,
    rw = 1,
};

// How much expansion data stays loaded in a model: the largest compressed
// expansion kept (see expansion_preload_option_to_size).
enum class expansion_preload_option : std::uint8_t {
    preload_256_bytes = 0,
    preload_1024_bytes = 1,
    preload_16384_bytes = 2,
    preload_1048576_bytes = 3,
    // None: what loads bring is read from the databases when it is asked for.
    preload_nothing = 4,
};

std::string_view to_string(QuillmateRuleExpandOption option) noexcept;
std::string_view to_string(QuillmateRuleCaseOption option) noexcept;
std::string_view to_string(QuillmateRuleChainOption option) noexcept;
std::string_view to_string(QuillmateQuickSearchInclusionOption option) noexcept;
std::string_view to_string(QuillmateAccessOption option) noexcept;
std::string_view to_string(QuillmateActivityOption option) noexcept;
std::string_view to_string(QuillmateSetPermissionOption option) noexcept;

QuillmateRuleExpandOption expand_option_from_string(std::string_view text) noexcept;
QuillmateRuleCaseOption case_option_from_string(std::string_view text) noexcept;
QuillmateRuleChainOption chain_option_from_string(std::string_view text) noexcept;
QuillmateQuickSearchInclusionOption quicksearch_inclusion_option_from_string(
    std::string_view text) noexcept;
// Also takes "is_local" (local) and "is_synced" and "synchronized" (synced).
QuillmateAccessOption access_option_from_string(std::string_view text) noexcept;
QuillmateActivityOption activity_option_from_string(std::string_view text) noexcept;
// "r" or "R" give read-only; every other text, the empty text included, gives
// read-write.
QuillmateSetPermissionOption permission_option_from_string(std::string_view text) noexcept;

// 256, 1024, 16384 or 1048576 bytes for the options 0 to 3; 0 for any other.
std::uint64_t expansion_preload_option_to_size(expansion_preload_option option) noexcept;

// The kind of an expansion's data, by MIME type.
class QuillmateExpansionType {
  public:
    enum kind : std::uint8_t {
        none = 0,
        text_plain = 1,
        text_richtext = 2,
        text_rtf = 3,
        text_html = 4,
        application_pdf = 5,
        image_png = 6,
        image_tiff = 7,
        image_jpeg = 8,
    };

    constexpr QuillmateExpansionType() noexcept = default;
    constexpr QuillmateExpansionType(kind value) noexcept : value_(value) {}
    // The empty text gives `none`; a MIME text of the table its kind; any
    // other text "text/plain", with a warning.
    explicit QuillmateExpansionType(std::string_view mime_type);

    constexpr kind get_kind() const noexcept { return value_; }
    // The MIME text; empty for `none` or a value outside the table.
    std::string_view view() const noexcept;

    // "text/..." kinds.
    constexpr bool is_text() const noexcept { return value_ >= text_plain && value_ <= text_html; }
    // "image/..." kinds and PDF.
    constexpr bool is_image() const noexcept {
        return value_ >= application_pdf && value_ <= image_jpeg;
    }
    constexpr bool is_none() const noexcept { return value_ == none; }

    friend constexpr bool operator==(QuillmateExpansionType a, QuillmateExpansionType b) noexcept {
        return a.value_ == b.value_;
    }

  private:
    kind value_ = none;
};

// The eight pairs (MIME text, kind) that name an expansion type.
extern const std::array<std::pair<std::string_view, QuillmateExpansionType::kind>, 8>
    expansion_types;

}  // namespace quillmate
