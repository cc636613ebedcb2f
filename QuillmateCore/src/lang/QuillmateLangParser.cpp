#include "lang/QuillmateLangParser.h"

#include <array>
#include <cstdint>
#include <string>

#include "lang/QuillmateLangFragments.h"
#include "lang/QuillmateLangInputFields.h"
#include "lang/QuillmateLangNodes.h"
#include "lang/QuillmateLangRegex.h"
#include "support/QuillmateLog.h"

namespace quillmate {
namespace internal {
namespace {

// ---- Date and time markers ---------------------------------------------------

enum class DateNodeKind : std::uint8_t { ref_date, icu_ref_date, time_zone, input_separator };

struct DateMarker {
    std::string_view marker;
    DateNodeKind kind;
    std::string_view format;
    bool has_no_prefixed_zeros;
    std::int32_t difference;
};

constexpr std::array<DateMarker, 31> date_markers{{
    {"{A}", DateNodeKind::ref_date, "%p", false, 0},
    {"{a}", DateNodeKind::ref_date, "%p", false, 0},
    {"{D}", DateNodeKind::ref_date, "%d", true, 0},
    {"{DD}", DateNodeKind::ref_date, "%d", false, 0},
    {"{J}", DateNodeKind::ref_date, "%j", true, 0},
    {"{JJ}", DateNodeKind::ref_date, "%j", false, 0},
    {"{M}", DateNodeKind::ref_date, "%m", true, 0},
    {"{MM}", DateNodeKind::ref_date, "%m", false, 0},
    {"{YY}", DateNodeKind::ref_date, "%y", false, 0},
    {"{YYYY}", DateNodeKind::ref_date, "%Y", false, 0},
    {"{m}", DateNodeKind::ref_date, "%M", false, 0},
    {"{s}", DateNodeKind::ref_date, "%S", false, 0},
    {"{h12}", DateNodeKind::ref_date, "%I", true, 0},
    {"{h012}", DateNodeKind::ref_date, "%I", false, 0},
    {"{h24}", DateNodeKind::ref_date, "%H", true, 0},
    {"{h024}", DateNodeKind::ref_date, "%H", false, 0},
    {"{DM0}", DateNodeKind::ref_date, "%u", false, -1},
    {"{DM1}", DateNodeKind::ref_date, "%u", false, 0},
    {"{DS0}", DateNodeKind::ref_date, "%w", false, 0},
    {"{DS1}", DateNodeKind::ref_date, "%w", false, 1},
    {"{W#US}", DateNodeKind::ref_date, "%U", false, 0},
    {"{W#ISO}", DateNodeKind::ref_date, "%V", false, 0},
    {"{z}", DateNodeKind::ref_date, "%Ez", true, 0},
    {"{zn}", DateNodeKind::ref_date, "%Ez", false, 0},
    {"{zh}", DateNodeKind::ref_date, "%z", true, 0},
    {"{N}", DateNodeKind::icu_ref_date, "MMM", false, 0},
    {"{NN}", DateNodeKind::icu_ref_date, "MMMM", false, 0},
    {"{W}", DateNodeKind::icu_ref_date, "E", false, 0},
    {"{WW}", DateNodeKind::icu_ref_date, "EEEE", false, 0},
    {"{Z}", DateNodeKind::time_zone, "", false, 0},
    {"{{?--}}", DateNodeKind::input_separator, "", false, 0},
}};

QuillmateLangNodePtr make_date_node(const DateMarker& entry) {
    switch (entry.kind) {
        case DateNodeKind::ref_date:
            return std::make_unique<QuillmateRefDate>(entry.marker, entry.format,
                                                      entry.has_no_prefixed_zeros, entry.difference);
        case DateNodeKind::icu_ref_date:
            return std::make_unique<QuillmateICURefDate>(entry.marker, entry.format);
        case DateNodeKind::time_zone:
            return std::make_unique<QuillmateTimeZone>(entry.marker);
        case DateNodeKind::input_separator:
            return std::make_unique<QuillmateInputFieldSeparator>();
    }
    return nullptr;
}

// Every fragment is looked up here, so the table is hashed: a marker of at
// most 7 bytes is one number (its bytes, then its length), whose top bits
// after a multiplication pick a slot; a few neighbouring slots are compared.
constexpr std::size_t min_date_marker_size = 3;  // "{X}"
constexpr std::size_t max_date_marker_size = 7;

// A longer marker would not fit its key and never be found; the build
// stops instead.
constexpr bool date_markers_fit_keys() noexcept {
    for (const DateMarker& entry : date_markers) {
        if (entry.marker.size() < min_date_marker_size ||
            entry.marker.size() > max_date_marker_size)
            return false;
    }
    return true;
}
static_assert(date_markers_fit_keys(), "every date marker must be 3 to 7 bytes long");

constexpr std::uint64_t short_marker_key(std::string_view text) noexcept {
    std::uint64_t key = 0;
    for (const char c : text)
        key = (key << 8) | static_cast<unsigned char>(c);
    return (key << 8) | text.size();
}

constexpr std::size_t date_slot_bits = 7;
constexpr std::size_t date_slot_count = std::size_t{1} << date_slot_bits;

constexpr std::size_t date_slot(std::uint64_t key) noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - date_slot_bits));
}

struct DateSlot {
    std::uint64_t key = 0;  // 0: empty (no marker has key 0)
    std::uint8_t entry = 0;
};

constexpr std::array<DateSlot, date_slot_count> date_slots = [] {
    std::array<DateSlot, date_slot_count> slots{};
    for (std::size_t i = 0; i < date_markers.size(); ++i) {
        const std::uint64_t key = short_marker_key(date_markers[i].marker);
        std::size_t slot = date_slot(key);
        while (slots[slot].key != 0)
            slot = (slot + 1) % date_slot_count;
        slots[slot] = DateSlot{key, static_cast<std::uint8_t>(i)};
    }
    return slots;
}();

QuillmateLangNodePtr compile_date_marker(std::string_view fragment) {
    if (fragment.size() < min_date_marker_size || fragment.size() > max_date_marker_size)
        return nullptr;
    const std::uint64_t key = short_marker_key(fragment);
    for (std::size_t slot = date_slot(key); date_slots[slot].key != 0;
         slot = (slot + 1) % date_slot_count) {
        if (date_slots[slot].key == key)
            return make_date_node(date_markers[date_slots[slot].entry]);
    }
    return nullptr;
}

// ---- Text functions ------------------------------------------------------------

using TextFunctionFactory = QuillmateLangNodePtr (*)(QuillmateLangNodePtr argument);

template <typename Node>
QuillmateLangNodePtr make_text_function(QuillmateLangNodePtr argument) {
    return std::make_unique<Node>(std::move(argument));
}

struct TextFunctionEntry {
    std::string_view name;
    TextFunctionFactory make;
};

QuillmateLangNodePtr make_left(QuillmateLangNodePtr argument) {
    return std::make_unique<QuillmateLeftRight>(std::move(argument), true);
}

QuillmateLangNodePtr make_right(QuillmateLangNodePtr argument) {
    return std::make_unique<QuillmateLeftRight>(std::move(argument), false);
}

constexpr std::array<TextFunctionEntry, 21> text_functions{{
    {"Lowercase", make_text_function<QuillmateLowercase>},
    {"Uppercase", make_text_function<QuillmateUppercase>},
    {"Capital", make_text_function<QuillmateCapital>},
    {"DecodeHTML", make_text_function<QuillmateDecodeHtml>},
    {"EncodeHTML", make_text_function<QuillmateEncodeHtml>},
    {"Length", make_text_function<QuillmateLength>},
    {"Left", make_left},
    {"Right", make_right},
    {"Mid", make_text_function<QuillmateMid>},
    {"Repeat", make_text_function<QuillmateRepeat>},
    {"Case", make_text_function<QuillmateCase>},
    {"Replace", make_text_function<QuillmateReplace>},
    {"Regex", make_text_function<QuillmateRegex>},
    {"Choose", make_text_function<QuillmateChoose>},
    {"Count", make_text_function<QuillmateCount>},
    {"Index", make_text_function<QuillmateIndex>},
    {"Any", make_text_function<QuillmateAny>},
    {"List", make_text_function<QuillmateList>},
    {"Extract", make_text_function<QuillmateExtract>},
    {"Unicode", make_text_function<QuillmateUnicode>},
    {"Sort", make_text_function<QuillmateSort>},
}};

// ---- Expressions ---------------------------------------------------------------

const boost::regex& keystroke_regex() {
    static const boost::regex expression(
        R"(^{(tab|return|enter|esc|left|right|up|down|key:(\d+\*)?.+|key#(\d+\*)?.+)}$)");
    return expression;
}

const boost::regex& delay_regex() {
    static const boost::regex expression(R"(^{delay:.+}$)");
    return expression;
}

const boost::regex& math_assignment_regex() {
    static const boost::regex expression(R"(^{{\s*(?:([A-Za-z_][A-Za-z_0-9]*)\s*=)?#(.*)}}$)");
    return expression;
}

const boost::regex& variable_assignment_regex() {
    static const boost::regex expression(R"(^{{\s*([A-Za-z_][A-Za-z_0-9]*)\s*=(.*)}}$)");
    return expression;
}

const boost::regex& variable_value_regex() {
    static const boost::regex expression(R"(^{{\s*([A-Za-z_][A-Za-z_0-9]*)\s*}}$)");
    return expression;
}

const boost::regex& text_func_regex() {
    static const boost::regex expression(
        R"(^{/(Lowercase|Uppercase|Capital|DecodeHTML|EncodeHTML|Length|Left|Right|Mid|Repeat|Case|Replace|Regex|Choose|Count|Index|Any|List|Extract|Unicode|Sort)(?:\s(.*))?}$)");
    return expression;
}

const boost::regex& script_regex() {
    static const boost::regex expression(
        R"((?s)^{/(Python|Swift|Ruby|AppleScript|JavaScript|Shell|Perl|PHP)(?:\s(.*))?}$)");
    return expression;
}

// ---- Rules -------------------------------------------------------------------------

QuillmateLangNodePtr literal(std::string_view text) {
    return std::make_unique<QuillmateLangLiteral>(text);
}

QuillmateLangNodePtr compile_fixed_marker(std::string_view fragment) {
    if (fragment == QuillmatePasteClipboard::marker) {
        return std::make_unique<QuillmatePasteClipboard>();
    }
    if (fragment == QuillmateClipboard::marker) {
        return std::make_unique<QuillmateClipboard>("general");
    }
    if (fragment == QuillmateCursorPosition::marker) {
        return std::make_unique<QuillmateCursorPosition>();
    }
    // '{"}' alone would have its two quotation marks overlap: it names no
    // abbreviation and stays literal.
    if (fragment.size() >= 4 && fragment.starts_with("{\"") && fragment.ends_with("\"}")) {
        return std::make_unique<QuillmateNestedAbbreviation>(
            std::string(fragment.substr(2, fragment.size() - 4)));
    }
    return nullptr;
}

QuillmateLangNodePtr compile_double_brace_marker(std::string_view fragment) {
    if (QuillmateLangNodePtr field = compile_input_field(fragment))
        return field;

    boost::cmatch match;
    if (regex_full_match(fragment, match, math_assignment_regex())) {
        return std::make_unique<QuillmateCalculation>(
            std::string(matched_group(match, 1)), compile_quillmate_lang(matched_group(match, 2)));
    }
    if (regex_full_match(fragment, match, variable_assignment_regex())) {
        return std::make_unique<QuillmateVariableAssignment>(
            std::string(matched_group(match, 1)), compile_quillmate_lang(matched_group(match, 2)));
    }
    if (regex_full_match(fragment, match, variable_value_regex())) {
        return std::make_unique<QuillmateVariableEvaluation>(std::string(matched_group(match, 1)));
    }
    return nullptr;
}

QuillmateLangNodePtr compile_slash_marker(std::string_view fragment) {
    boost::cmatch match;
    if (regex_full_match(fragment, match, text_func_regex())) {
        const std::string_view name = matched_group(match, 1);
        for (const TextFunctionEntry& entry : text_functions) {
            if (entry.name == name) {
                return entry.make(compile_quillmate_lang(matched_group(match, 2)));
            }
        }
    }
    if (regex_full_match(fragment, match, script_regex())) {
        return std::make_unique<QuillmateInlineScript>(std::string(matched_group(match, 1)),
                                                       std::string(matched_group(match, 2)));
    }
    return nullptr;
}

QuillmateLangNodePtr compile_bundle(std::string_view fragment) {
    if (fragment.size() < 4)
        return nullptr;
    const std::string_view inner = fragment.substr(2, fragment.size() - 4);
    if (fragment.starts_with("{(") && fragment.ends_with(")}")) {
        return std::make_unique<QuillmateLangDateBundle>(std::string(fragment),
                                                         compile_quillmate_lang(inner));
    }
    if (fragment.starts_with("{[") && fragment.ends_with("]}")) {
        return std::make_unique<QuillmateLangCodeBundle>(std::string(fragment),
                                                         compile_quillmate_lang(inner));
    }
    return nullptr;
}

QuillmateLangNodePtr compile_asset_include(std::string_view fragment) {
    if (fragment[1] == '\\')
        return nullptr;
    const std::string_view path = fragment.substr(1, fragment.size() - 2);
    if (path.find('/') == std::string_view::npos)
        return nullptr;
    if (path.find_first_of("{}") != std::string_view::npos)
        return nullptr;
    return std::make_unique<QuillmateAssetInclude>(std::string(path));
}

QuillmateLangNodePtr compile_marker(std::string_view fragment) {
    if (fragment.size() >= 4 && fragment.starts_with("{{--") && fragment.ends_with("}}")) {
        return literal({});  // a comment produces nothing
    }
    if (QuillmateLangNodePtr node = compile_fixed_marker(fragment))
        return node;

    // The date table holds exact texts, none of them a key or delay marker,
    // so looking it up first changes no result and spares the commonest
    // markers the regular expressions.
    if (QuillmateLangNodePtr node = compile_date_marker(fragment))
        return node;
    boost::cmatch match;
    if (regex_full_match(fragment, match, keystroke_regex())) {
        return std::make_unique<QuillmateKeyStroke>(std::string(fragment));
    }
    if (regex_full_match(fragment, match, delay_regex())) {
        return std::make_unique<QuillmateDelay>(std::string(fragment));
    }
    if (fragment.starts_with("{{")) {
        if (QuillmateLangNodePtr node = compile_double_brace_marker(fragment))
            return node;
    }
    if (fragment.starts_with("{/")) {
        if (QuillmateLangNodePtr node = compile_slash_marker(fragment))
            return node;
    }
    if (QuillmateLangNodePtr node = compile_bundle(fragment))
        return node;
    if (QuillmateLangNodePtr node = compile_asset_include(fragment))
        return node;
    return literal(fragment);
}

// How deep markers are being compiled inside each other on this thread.
thread_local int marker_nesting = 0;

class MarkerNestingGuard {
  public:
    MarkerNestingGuard() noexcept { ++marker_nesting; }
    ~MarkerNestingGuard() { --marker_nesting; }
    MarkerNestingGuard(const MarkerNestingGuard&) = delete;
    MarkerNestingGuard& operator=(const MarkerNestingGuard&) = delete;
};

}  // namespace

QuillmateLangNodePtr compile_fragment(std::string_view fragment) {
    if (fragment.empty())
        return literal({});
    if (fragment.size() < 2 || fragment.front() != '{' || fragment.back() != '}') {
        return literal(fragment);
    }
    if (marker_nesting >= max_marker_nesting) {
        QM_LOG_WARN("marker nested deeper than {} levels kept as text", max_marker_nesting);
        return literal(fragment);
    }
    const MarkerNestingGuard guard;
    return compile_marker(fragment);
}

}  // namespace internal

QuillmateLangNodePtr compile_quillmate_lang(std::string_view text) {
    const internal::QuillmateLangFragments fragments = internal::fragment_quillmate_lang(text);
    if (fragments.empty())
        return internal::literal(text);
    if (fragments.size() == 1)
        return internal::compile_fragment(fragments.front());
    internal::QuillmateLangNodeList nodes;
    nodes.reserve(fragments.size());
    for (const std::string_view fragment : fragments) {
        nodes.push_back(internal::compile_fragment(fragment));
    }
    return std::make_unique<internal::QuillmateLangSequence>(std::move(nodes));
}

QuillmateLangNodePtr compile_quillmate_lang(std::string_view text, QuillmatePlatform platform) {
    const internal::QuillmateLangFragments fragments = internal::fragment_quillmate_lang(text);
    if (fragments.empty())
        return internal::literal(text);
    internal::QuillmateLangNodeList nodes;
    nodes.reserve(fragments.size());
    for (const std::string_view fragment : fragments) {
        QuillmateLangNodePtr node = internal::compile_fragment(fragment);
        if (!node->is_supported_for(platform))
            return internal::literal(text);
        nodes.push_back(std::move(node));
    }
    if (nodes.size() == 1)
        return std::move(nodes.front());
    return std::make_unique<internal::QuillmateLangSequence>(std::move(nodes));
}

bool string_supported_for_platform(std::string_view text, QuillmatePlatform platform) {
    if (!string_contains_quillmate_lang(text))
        return true;
    for (const std::string_view fragment : internal::fragment_quillmate_lang(text)) {
        if (!internal::compile_fragment(fragment)->is_supported_for(platform))
            return false;
    }
    return true;
}

}  // namespace quillmate
