#include "json/QuillmateJSONWriteModel.h"

#include <fmt/format.h>
#include <zstd.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "json/QuillmateJSONStringLists.h"
#include "json/QuillmateJSONWriteCommon.h"
#include "json/QuillmateJSONWriteRecords.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelOrdering.h"
#include "model/QuillmateUUIDs.h"
#include "support/Base64.h"
#include "support/Compression.h"
#include "support/DataLimits.h"
#include "support/Digest.h"
#include "support/JsonParse.h"
#include "support/ParallelForEach.h"
#include "support/QuillmateLog.h"
#include "support/TextCodecs.h"
#include "support/UnicodeText.h"
#include "support/Urls.h"

namespace quillmate {

namespace json = boost::json;
using internal::finite_rank;
using internal::json_view;
using internal::time_stamp_json;
using internal::uuid_json;

namespace {

// Decompresses stored expansion data into `content` (whose capacity is
// reused from rule to rule). False when the data cannot be decompressed: the
// decompressor answers an empty result both for a damaged frame and for a
// frame of empty content, and only a sound frame that records size 0 is
// really empty.
bool expand_expansion_data(std::string_view data, std::string& content) {
    const std::uint64_t size = expanded_size(data);
    if (size == 0 || size > max_data_size) {
        content.clear();
        return size == 0 && ZSTD_getFrameContentSize(data.data(), data.size()) == 0 &&
               ZSTD_findFrameCompressedSize(data.data(), data.size()) == data.size();
    }
    // The callback's size argument is not used: this standard library hands
    // it the new capacity rather than the requested size.
    const auto wanted = static_cast<std::size_t>(size);
    bool expanded = false;
    content.resize_and_overwrite(wanted, [&](char* out, std::size_t) {
        expanded = expand_string_to_buffer(data, std::span<char>(out, wanted)).size() == wanted;
        return expanded ? wanted : 0;
    });
    return expanded;
}

// A rule's expansion as it goes into its JSON, made apart from the JSON so
// that the expansions of many rules can be made on several threads.
struct PreparedExpansion {
    enum class Kind { absent, damaged, binary, base64 };
    Kind kind = Kind::absent;
    std::string text;
};

// The same, with the text in this thread's scratch buffers: valid until the
// next call on this thread. A listing written on one thread copies each
// expansion only into its page.
struct ExpansionView {
    PreparedExpansion::Kind kind = PreparedExpansion::Kind::absent;
    std::string_view text;
};

// The decompressed content, and the Base64 text made of it, are needed only
// until they are encoded; their capacity is reused from rule to rule.
thread_local std::string expansion_content;
thread_local std::string expansion_base64;

// A scratch buffer grown by one large expansion is not kept for the next.
void release_large_expansion_scratch() {
    constexpr std::size_t kept_capacity = 1024 * 1024;
    for (std::string* scratch : {&expansion_content, &expansion_base64}) {
        if (scratch->capacity() > kept_capacity) {
            std::string().swap(*scratch);
        }
    }
}

// The stored frame of the rule's expansion: the model's own, else the packed
// one; none when neither holds it.
std::optional<std::string_view> stored_frame(const QuillmateModel& model,
                                             const QuillmatePackedExpansions* packed,
                                             const QuillmateRule& rule) {
    if (const auto stored = model.expansions.find(rule.expansion_sha);
        stored != model.expansions.end()) {
        return stored->second.data;
    }
    if (packed != nullptr) {
        return packed->find(rule.expansion_sha);
    }
    return std::nullopt;
}

// Reads the model only; safe to call for many rules at once.
ExpansionView view_expansion(const QuillmateModel& model, const QuillmateRule& rule,
                             const QuillmatePackedExpansions* packed) {
    const std::optional<std::string_view> stored = stored_frame(model, packed, rule);
    if (!stored) {
        return {};
    }
    if (!expand_expansion_data(*stored, expansion_content)) {
        return {PreparedExpansion::Kind::damaged, {}};
    }
    if (rule_expansion_is_text(rule) && string_is_printable(expansion_content)) {
        return {PreparedExpansion::Kind::binary, expansion_content};
    }
    expansion_base64.clear();
    internal::base64_encode_append(expansion_base64, expansion_content);
    return {PreparedExpansion::Kind::base64, expansion_base64};
}

PreparedExpansion prepare_expansion(const QuillmateModel& model, const QuillmateRule& rule,
                                    const QuillmatePackedExpansions* packed = nullptr) {
    const ExpansionView view = view_expansion(model, rule, packed);
    PreparedExpansion prepared{view.kind, std::string(view.text)};
    release_large_expansion_scratch();
    return prepared;
}

// A listing carries the expansions a client shows and matches with at once;
// a longer one is named by its digest only, and the client reads it when it
// needs it. One rule of 20 MB in a page made every client that reads its
// sets (the application's start) wait seconds for a text no list shows.
constexpr std::uint64_t max_listed_expansion_size = 256 * 1024;

bool expansion_too_long_to_list(const QuillmateModel& model, const QuillmateRule& rule,
                                const QuillmatePackedExpansions* packed) {
    const std::optional<std::string_view> stored = stored_frame(model, packed, rule);
    if (!stored) {
        return false;
    }
    // A frame that declares more than any data may hold is reported as
    // damaged where it is expanded, not passed over here.
    const std::uint64_t size = expanded_size(*stored);
    return size > max_listed_expansion_size && size <= max_data_size;
}

ExpansionView view_listed_expansion(const QuillmateModel& model, const QuillmateRule& rule,
                                    const QuillmatePackedExpansions* packed) {
    if (expansion_too_long_to_list(model, rule, packed)) {
        return {};
    }
    return view_expansion(model, rule, packed);
}

PreparedExpansion prepare_listed_expansion(const QuillmateModel& model, const QuillmateRule& rule,
                                           const QuillmatePackedExpansions* packed) {
    if (expansion_too_long_to_list(model, rule, packed)) {
        return {};
    }
    return prepare_expansion(model, rule, packed);
}

// A content that cannot be decompressed is left out of the rule's JSON:
// writing it as an empty expansion would let a client that saves the
// document back replace the content with nothing.
void report_damaged_expansion(const QuillmateRule& rule) {
    QM_LOG_ERROR("expansion {} of QuillmateRule {} cannot be decompressed; left out",
                 sha_to_string(rule.expansion_sha), uuid_to_string(rule.uuid));
}

void append_expansion(const QuillmateRule& rule, const PreparedExpansion& prepared,
                      json::object& object) {
    switch (prepared.kind) {
        case PreparedExpansion::Kind::absent:
            break;
        case PreparedExpansion::Kind::damaged:
            report_damaged_expansion(rule);
            break;
        case PreparedExpansion::Kind::binary:
            object.emplace("expansion_encoding", "binary");
            object.emplace("expansion", json_view(prepared.text));
            break;
        case PreparedExpansion::Kind::base64:
            object.emplace("expansion_encoding", "base64");
            object.emplace("expansion", json_view(prepared.text));
            break;
    }
}

// What a rule's JSON needs beyond plain copies of its fields: the texts that
// take real work to make. They depend only on the model, the rule and its
// set, so the texts of many rules are made on several threads.
struct PreparedRule {
    std::string effective_abbreviation;
    PreparedExpansion expansion;
};

PreparedRule prepare_rule(const QuillmateModel& model, const QuillmateSet* set,
                          const QuillmateRule& rule,
                          const QuillmatePackedExpansions* packed = nullptr) {
    return {set != nullptr ? make_effective_abbreviation(*set, rule)
                           : make_effective_abbreviation(model, rule),
            prepare_expansion(model, rule, packed)};
}

template <typename Record>
QuillmateVector<std::reference_wrapper<const Record>> ordered_by_time_stamp(
    const QuillmateUUIDMap<Record>& records) {
    QuillmateVector<std::reference_wrapper<const Record>> list;
    list.reserve(records.size());
    for (const auto& [uuid, record] : records) {
        list.push_back(std::cref(record));
    }
    // Oldest first; equal time stamps by UUID, so that a document is the same
    // every time it is written.
    std::sort(list.begin(), list.end(), [](const Record& a, const Record& b) {
        if (a.timestamp != b.timestamp) {
            return a.timestamp < b.timestamp;
        }
        return a.uuid.get() < b.uuid.get();
    });
    return list;
}

template <typename Record, typename Write>
void append_records(json::array& array, const QuillmateUUIDMap<Record>& records, Write&& write,
                    const json::storage_ptr& storage) {
    const auto list = ordered_by_time_stamp(records);
    array.reserve(list.size());
    for (const Record& record : list) {
        array.emplace_back(write(record, storage));
    }
}

// Rules whose set is not in the model are written nowhere; say so, once per
// missing set, instead of dropping them silently.
void log_unwritten_rules(const QuillmateModel& model) {
    QuillmateUUIDMap<std::size_t> missing_sets;
    for (const auto& [uuid, rule] : model.rules) {
        if (!model.sets.contains(rule.set_uuid())) {
            ++missing_sets[rule.set_uuid()];
        }
    }
    for (const auto& [set_uuid, count] : missing_sets) {
        QM_LOG_WARN(
            "{} QuillmateRule records of QuillmateSet {} not written: the set is not in "
            "the model",
            count, uuid_to_string(set_uuid));
    }
}

}  // namespace

json::object host_to_json_value(const QuillmateHost& host, json::storage_ptr storage) {
    json::object object(storage);
    object.reserve(7);
    object.emplace("uuid", uuid_json(host.uuid, storage));
    object.emplace("timestamp", time_stamp_json(host.timestamp, storage));
    object.emplace("name", json_view(host.name));
    object.emplace("user_name", json_view(host.user_name));
    object.emplace("location", json_view(host.location));
    object.emplace("user_id", json_view(host.user_id));
    if (host.base_timestamp != nil_time_stamp) {
        object.emplace("base_timestamp", time_stamp_json(host.base_timestamp, storage));
    }
    return object;
}

json::object set_to_json_value(const QuillmateSet& set, json::storage_ptr storage) {
    json::object object(storage);
    object.reserve(28);
    object.emplace("uuid", uuid_json(set.uuid, storage));
    object.emplace("host_uuid", uuid_json(set.host_uuid, storage));
    object.emplace("timestamp", time_stamp_json(set.timestamp, storage));
    object.emplace("name", json_view(set.name));
    object.emplace("rank", finite_rank(set.rank));
    object.emplace("rule_type", json_view(set.rule_type));
    object.emplace("purpose", json_view(set.purpose));
    object.emplace("common_prefix", json_view(set.common_prefix));
    object.emplace("common_suffix", json_view(set.common_suffix));
    object.emplace("description", json_view(set.description));
    object.emplace("feedback_sound", json_view(set.feedback_sound));
    object.emplace("keywords", vector_to_json_array(set.keywords, storage));
    object.emplace("applications", map_to_json_object(set.applications, storage));
    object.emplace("macros", map_to_json_object(set.macros, storage));
    object.emplace("options", vector_to_json_array(get_options(set), storage));
    object.emplace("enabled", set.enabled);
    object.emplace("deleted", set.deleted);
    object.emplace("publication_file_path", json_view(set.publication_file_path));
    object.emplace("publication_script_path", json_view(set.publication_script_path));
    object.emplace("publication_url", json_view(url_to_string(set.publication_url)));
    object.emplace("publication_recommended_interval_secs",
                   set.publication_recommended_interval_secs);
    object.emplace("rules_count", set.rules_count);
    object.emplace("deleted_rules_count", set.deleted_rules_count);
    object.emplace("rules", json::array(storage));
    if (set.base_timestamp != nil_time_stamp) {
        object.emplace("base_timestamp", time_stamp_json(set.base_timestamp, storage));
    }
    if (!set.external_id.empty()) {
        object.emplace("external_id", json_view(set.external_id));
    }
    if (set.import_timestamp != nil_time_stamp) {
        object.emplace("import_timestamp", time_stamp_json(set.import_timestamp, storage));
    }
    if (set.publication_timestamp != nil_time_stamp) {
        object.emplace("publication_timestamp",
                       time_stamp_json(set.publication_timestamp, storage));
    }
    return object;
}

namespace {

// What only a rule's full JSON holds besides the listing's fields.
struct RuleFullFields {
    std::string_view effective_abbreviation;
    QuillmateExpansionCacheViews caches;
};

// A rule's JSON: the full form with `full`, else the listing's (no set, no
// effective abbreviation, no states per application); the fields keep one
// order in both.
json::object rule_json(const QuillmateRule& rule, const PreparedExpansion& expansion,
                       const RuleFullFields* full, const json::storage_ptr& storage) {
    json::object object(storage);
    object.reserve(full != nullptr ? 19 : 15);
    object.emplace("uuid", uuid_json(rule.uuid, storage));
    object.emplace("host_uuid", uuid_json(rule.host_uuid(), storage));
    if (full != nullptr)
        object.emplace("set_uuid", uuid_json(rule.set_uuid(), storage));
    object.emplace("timestamp", time_stamp_json(rule.timestamp, storage));
    object.emplace("rank", finite_rank(rule.rank));
    object.emplace("abbreviation", json_view(rule.abbreviation));
    if (full != nullptr)
        object.emplace("effective_abbreviation", json_view(full->effective_abbreviation));
    object.emplace("abbreviation_type", json_view(rule_abbreviation_type(rule)));
    object.emplace("expansion_type", json_view(rule.expansion_type.view()));
    object.emplace("expansion_sha", json::string(sha_to_string(rule.expansion_sha), storage));
    object.emplace("description", json_view(rule.extras.description()));
    object.emplace("options", vector_to_json_array(get_options(rule), storage));
    object.emplace("enabled", rule.enabled);
    object.emplace("deleted", rule.deleted);
    if (full != nullptr) {
        json::object states(storage);
        states.reserve(full->caches.size());
        for (const QuillmateExpansionCacheView& cache : full->caches) {
            const auto [state, reference] = cache.effective_rule_state(rule.uuid);
            json::object entry(storage);
            entry.reserve(2);
            entry.emplace("state", json_view(rule_state_to_string(state)));
            entry.emplace("reference_uuid", uuid_json(reference, storage));
            states.emplace(json_view(cache.application_id), std::move(entry));
        }
        object.emplace("states", std::move(states));
    }
    if (rule.base_timestamp != nil_time_stamp) {
        object.emplace("base_timestamp", time_stamp_json(rule.base_timestamp, storage));
    }
    if (const std::string_view external_id = rule.extras.external_id(); !external_id.empty()) {
        object.emplace("external_id", json_view(external_id));
    }
    append_expansion(rule, expansion, object);
    return object;
}

json::object rule_json(const QuillmateRule& rule, const PreparedRule& prepared,
                       QuillmateExpansionCacheViews caches, const json::storage_ptr& storage) {
    const RuleFullFields full{prepared.effective_abbreviation, caches};
    return rule_json(rule, prepared.expansion, &full, storage);
}

}  // namespace

json::object rule_to_json_value(const QuillmateModel& model, const QuillmateRule& rule,
                                QuillmateExpansionCacheViews caches, json::storage_ptr storage,
                                const QuillmatePackedExpansions* packed) {
    return rule_json(rule, prepare_rule(model, nullptr, rule, packed), caches, storage);
}

namespace {

// Writes what the serializer holds to the end of `out`.
void append_serialized(std::string& out, json::serializer& serializer) {
    std::array<char, 1024> block;
    while (!serializer.done()) {
        const json::string_view written = serializer.read(block.data(), block.size());
        out.append(written.data(), written.size());
    }
}

// Whether `text` holds no byte that a JSON string escapes or the serializer
// looks at closer (a control character, DEL, a byte of a multi-byte
// character, a quote or a backslash). Eight bytes at a time: the listing of a
// large base writes a dozen strings per rule while every other caller waits.
bool json_string_is_plain(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto has_zero_byte = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
    const char* data = text.data();
    std::size_t size = text.size();
    while (size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data, 8);
        const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
        const std::uint64_t del_or_high = (((word & ~highs) + ones) | word) & highs;
        const std::uint64_t quote = has_zero_byte(word ^ (ones * '"'));
        const std::uint64_t backslash = has_zero_byte(word ^ (ones * '\\'));
        if ((below_space | del_or_high | quote | backslash) != 0) {
            return false;
        }
        data += 8;
        size -= 8;
    }
    return std::none_of(data, data + size, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\';
    });
}

// A JSON string as the serializer writes it: a text with nothing to escape
// between quotes as it stands, any other by the serializer itself.
void append_json_string(std::string& out, std::string_view text) {
    if (json_string_is_plain(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    json::serializer serializer;
    serializer.reset(json::string_view(text.data(), text.size()));
    append_serialized(out, serializer);
}

void append_json_key(std::string& out, std::string_view key) {
    // One append: the listing writes a dozen keys per rule.
    std::array<char, 32> text;
    if (key.size() + 3 <= text.size()) {
        text[0] = '"';
        std::memcpy(text.data() + 1, key.data(), key.size());
        text[key.size() + 1] = '"';
        text[key.size() + 2] = ':';
        out.append(text.data(), key.size() + 3);
        return;
    }
    out += '"';
    out += key;
    out += "\":";
}

void append_uuid_member(std::string& out, std::string_view key, const QuillmateUUID& uuid) {
    std::array<char, 36> text;
    boost::uuids::to_chars(uuid.get(), text.data());
    append_json_key(out, key);
    out += '"';
    out.append(text.data(), text.size());
    out += '"';
}

void append_time_stamp_member(std::string& out, std::string_view key, TimeStamp time_stamp) {
    append_json_key(out, key);
    internal::TimeStampText text;
    if (internal::write_time_stamp_text(time_stamp, text)) {
        out += '"';
        out.append(text.data(), text.size());
        out += '"';
        return;
    }
    const json::string general = time_stamp_json(time_stamp, {});
    append_json_string(out, std::string_view(general.data(), general.size()));
}

// The digest as sha_to_string writes it.
void append_sha_member(std::string& out, std::string_view key, const Digest& sha) {
    static constexpr char hex[] = "0123456789abcdef";
    append_json_key(out, key);
    out += "\"sha256:";
    for (const unsigned char value : sha.bytes) {
        out += hex[value >> 4];
        out += hex[value & 15];
    }
    out += '"';
}

void append_text_member(std::string& out, std::string_view key, std::string_view text) {
    append_json_key(out, key);
    append_json_string(out, text);
}

// A rule's listing JSON, the text that serializing its listing object
// gives, written without building the object: the listing of a large base
// is written while every other caller of the core waits.
void append_listing_rule_json(std::string& out, const QuillmateRule& rule,
                              const ExpansionView& expansion) {
    out += '{';
    append_uuid_member(out, "uuid", rule.uuid);
    out += ',';
    append_uuid_member(out, "host_uuid", rule.host_uuid());
    out += ',';
    append_time_stamp_member(out, "timestamp", rule.timestamp);
    out += ',';
    append_json_key(out, "rank");
    {
        const json::value rank(finite_rank(rule.rank));
        json::serializer serializer;
        serializer.reset(&rank);
        append_serialized(out, serializer);
    }
    out += ',';
    append_text_member(out, "abbreviation", rule.abbreviation);
    out += ',';
    append_text_member(out, "abbreviation_type", rule_abbreviation_type(rule));
    out += ',';
    append_text_member(out, "expansion_type", rule.expansion_type.view());
    out += ',';
    append_sha_member(out, "expansion_sha", rule.expansion_sha);
    out += ',';
    append_text_member(out, "description", rule.extras.description());
    out += ',';
    append_json_key(out, "options");
    out += '[';
    bool first = true;
    for (const std::string_view option : get_options(rule)) {
        if (!first) {
            out += ',';
        }
        first = false;
        append_json_string(out, option);
    }
    out += ']';
    out += rule.enabled ? ",\"enabled\":true" : ",\"enabled\":false";
    out += rule.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
    if (rule.base_timestamp != nil_time_stamp) {
        out += ',';
        append_time_stamp_member(out, "base_timestamp", rule.base_timestamp);
    }
    if (const std::string_view external_id = rule.extras.external_id(); !external_id.empty()) {
        out += ',';
        append_text_member(out, "external_id", external_id);
    }
    switch (expansion.kind) {
        case PreparedExpansion::Kind::absent:
            break;
        case PreparedExpansion::Kind::damaged:
            report_damaged_expansion(rule);
            break;
        case PreparedExpansion::Kind::binary:
        case PreparedExpansion::Kind::base64:
            out += expansion.kind == PreparedExpansion::Kind::binary
                       ? ",\"expansion_encoding\":\"binary\","
                       : ",\"expansion_encoding\":\"base64\",";
            append_text_member(out, "expansion", expansion.text);
            break;
    }
    out += '}';
}

}  // namespace

std::string rules_to_listing_json_text(const QuillmateModel& model,
                                       std::span<const QuillmateRule* const> rules,
                                       const QuillmatePackedExpansions* packed) {
    std::string page;
    write_rules_listing_json_text(page, model, rules, packed);
    return page;
}

void write_rules_listing_json_text(std::string& page, const QuillmateModel& model,
                                   std::span<const QuillmateRule* const> rules,
                                   const QuillmatePackedExpansions* packed) {
    // A page of up to 1,024 rules is written on the caller's thread straight
    // into the page: a client that reads a large base reads its pages on
    // threads of its own, and threads started for every page would
    // outnumber the cores (a start under load slowed by a third). A page is
    // read under the core's lock, so a text and a copy per rule would hold
    // every other reader back.
    constexpr std::size_t rules_per_thread = 1024;
    page.clear();
    if (rules.size() <= rules_per_thread) {
        // About what a rule of short texts takes, so that a page is seldom
        // copied while it grows.
        page.reserve(2 + rules.size() * 640);
        page += '[';
        for (std::size_t index = 0; index < rules.size(); ++index) {
            if (index > 0) {
                page += ',';
            }
            append_listing_rule_json(page, *rules[index],
                                     view_listed_expansion(model, *rules[index], packed));
        }
        page += ']';
        release_large_expansion_scratch();
        return;
    }
    // A long listing: each rule's text is made on its own on a few threads
    // (the model is only read), then the texts are joined in order.
    std::vector<std::string> texts(rules.size());
    internal::parallel_for_each_index(rules.size(), rules_per_thread, [&](std::size_t index) {
        const PreparedExpansion expansion = prepare_listed_expansion(model, *rules[index], packed);
        std::string& text = texts[index];
        text.reserve(320 + expansion.text.size());
        append_listing_rule_json(text, *rules[index], {expansion.kind, expansion.text});
    });
    std::size_t size = 2 + (texts.empty() ? 0 : texts.size() - 1);
    for (const std::string& text : texts) {
        size += text.size();
    }
    page.reserve(size);
    page += '[';
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (index > 0) {
            page += ',';
        }
        page += texts[index];
    }
    page += ']';
}

namespace {

// One rule to write, with the set it is nested in (if any) and the array it
// goes into.
struct RuleSlot {
    const QuillmateSet* set;
    const QuillmateRule* rule;
    json::array* target;
};

// Writes the rules in slot order. Their expansions, the costly part, are
// decompressed and encoded a window at a time on a few threads, so that only
// one window of them is held outside the document at once.
void write_rules(const QuillmateModel& model, std::span<const RuleSlot> slots,
                 QuillmateExpansionCacheViews caches, const json::storage_ptr& storage) {
    constexpr std::size_t window = 1024;
    std::vector<PreparedRule> prepared;
    for (std::size_t first = 0; first < slots.size(); first += window) {
        const std::span<const RuleSlot> part =
            slots.subspan(first, std::min(window, slots.size() - first));
        prepared.assign(part.size(), PreparedRule{});
        internal::parallel_for_each_index(part.size(), 128, [&](std::size_t index) {
            prepared[index] = prepare_rule(model, part[index].set, *part[index].rule);
        });
        for (std::size_t index = 0; index < part.size(); ++index) {
            const RuleSlot& slot = part[index];
            slot.target->emplace_back(rule_json(*slot.rule, prepared[index], caches, storage));
        }
    }
}

}  // namespace

json::value model_to_json_value(const QuillmateModel& model, QuillmateExpansionCacheViews caches,
                                json::storage_ptr storage) {
    const bool with_sets = !model.sets.empty();
    const bool with_flat_rules = !with_sets && !model.rules.empty();

    // Every member first, in the order of the document; the arrays are
    // filled afterwards. The reserved room keeps the members in place.
    json::object document(storage);
    document.reserve(9);
    document.emplace("timestamp", time_stamp_json(model.timestamp, storage));
    document.emplace("host_uuid", uuid_json(model.host_uuid, storage));
    for (const char* key :
         {"hosts", "subscriptions", "variables", "extensions", "expansion_stats"}) {
        document.emplace(key, json::array(storage));
    }
    if (with_flat_rules) {
        document.emplace("rules", json::array(storage));
        document.emplace("sets", json::array(storage));
    } else {
        document.emplace("sets", json::array(storage));
        document.emplace("rules", json::array(storage));
    }

    json::array& hosts = document.at("hosts").get_array();
    const auto ordered_hosts = hosts_ordered_by_rank(model);
    hosts.reserve(ordered_hosts.size());
    for (const QuillmateHost& host : ordered_hosts) {
        hosts.emplace_back(host_to_json_value(host, storage));
    }

    std::vector<RuleSlot> slots;
    slots.reserve(model.rules.size());
    if (with_sets) {
        json::array& sets = document.at("sets").get_array();
        const auto ordered_sets = rule_sets_ordered_by_rank(model);
        const auto grouped = rules_by_group(model);
        // Reserved in full, so the set objects (and their rule arrays) stay
        // where they are while the rules are added.
        sets.reserve(ordered_sets.size());
        for (const QuillmateSet& set : ordered_sets) {
            sets.emplace_back(set_to_json_value(set, storage));
            json::array& rules = sets.back().get_object().at("rules").get_array();
            const auto run = rules_of_set_in_group(model, *grouped, set.uuid);
            rules.reserve(run.size());
            for (const QuillmateUUID& rule_uuid : run) {
                slots.push_back({&set, &model.rules.at(rule_uuid), &rules});
            }
        }
        if (slots.size() < model.rules.size()) {
            log_unwritten_rules(model);
        }
    } else if (with_flat_rules) {
        json::array& rules = document.at("rules").get_array();
        const auto ordered_rules = rules_ordered_by_rank(model);
        rules.reserve(ordered_rules.size());
        for (const QuillmateRule& rule : ordered_rules) {
            slots.push_back({nullptr, &rule, &rules});
        }
    }
    write_rules(model, slots, caches, storage);

    append_records(document.at("subscriptions").get_array(), model.subscriptions,
                   subscription_to_json_value, storage);
    append_records(document.at("variables").get_array(), model.variables, variable_to_json_value,
                   storage);
    append_records(document.at("extensions").get_array(), model.extensions, extension_to_json_value,
                   storage);

    json::array& stats = document.at("expansion_stats").get_array();
    stats.reserve(model.expansion_stats.size());
    for (const QuillmateStats& record : model.expansion_stats) {
        stats.emplace_back(stats_to_json_value(record, storage));
    }
    return document;
}

std::string model_to_json_string(const QuillmateModel& model, QuillmateExpansionCacheViews caches) {
    json::monotonic_resource arena(internal::model_arena_first_block);
    const json::value document = model_to_json_value(model, caches, &arena);

    // The same text as json::serialize, gathered in fixed chunks and copied
    // once into a string of the final size: growing one string by doubling
    // clears and copies a document of many megabytes several times.
    constexpr std::size_t chunk_size = 1024 * 1024;
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0;
    };
    std::vector<Chunk> chunks;
    std::size_t total = 0;
    json::serializer serializer;
    serializer.reset(&document);
    while (!serializer.done()) {
        Chunk chunk{std::make_unique_for_overwrite<char[]>(chunk_size), 0};
        chunk.used = serializer.read(chunk.bytes.get(), chunk_size).size();
        total += chunk.used;
        chunks.push_back(std::move(chunk));
    }
    std::string text;
    text.resize_and_overwrite(total, [&](char* out, std::size_t) {
        for (const Chunk& chunk : chunks) {
            std::memcpy(out, chunk.bytes.get(), chunk.used);
            out += chunk.used;
        }
        return total;
    });
    return text;
}

}  // namespace quillmate
