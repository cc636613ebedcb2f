#include "model/QuillmateModelFingerPrints.h"

#include <cstdint>
#include <string_view>

#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/StringHash.h"
#include "support/Urls.h"

namespace quillmate {

namespace internal {

namespace {

// The seeds differ per kind, so records of different kinds with the same
// texts get different finger prints although they share one map.
constexpr std::uint64_t host_seed = 0xddcad4812672fec7ULL;
constexpr std::uint64_t set_seed = 0x7cada158f19b50f8ULL;
constexpr std::uint64_t rule_seed = 0x084ff4efb5816e92ULL;
constexpr std::uint64_t subscription_seed = 0x8cc396993b9c6b79ULL;
constexpr std::uint64_t variable_seed = 0xe0d91dc62812f174ULL;
constexpr std::uint64_t extension_seed = 0xc8ec890b14335555ULL;

// Boost's hash_combine on 64 bits, written out so that the values do not
// depend on the library version.
constexpr std::uint64_t mix(std::uint64_t x) {
    constexpr std::uint64_t m = 0xe9846af9b1a615dULL;
    x ^= x >> 32;
    x *= m;
    x ^= x >> 32;
    x *= m;
    x ^= x >> 28;
    return x;
}

constexpr void combine(std::uint64_t& seed, std::uint64_t value) {
    seed = mix(seed + 0x9e3779b9ULL + value);
}

void combine_text(std::uint64_t& seed, std::string_view text) {
    combine(seed, fingerprint_from_string(text));
}

// An interned UUID hashed by identity, as a handle is hashed: equal UUIDs
// are one interned copy within a process, so they hash alike here.
std::uint64_t interned_identity_hash(const QuillmateUUID& uuid) {
    const auto address = reinterpret_cast<std::uintptr_t>(&uuid.get());
    return static_cast<std::uint64_t>(address + (address >> 3));
}

// Builds the entries of one kind (the first record met keeps a finger print)
// and adds those the result lacks (an earlier kind keeps a finger print).
template <typename Map>
void add_kind(QuillmateFingerPrintMap& result, const Map& records) {
    if (records.empty())
        return;
    QuillmateFingerPrintMap kind;
    kind.reserve(records.size());
    for (const auto& [uuid, record] : records)
        kind.try_emplace(sync_finger_print(record), record.uuid);
    for (const auto& [finger_print, uuid] : kind)
        result.try_emplace(finger_print, uuid);
}

}  // namespace

}  // namespace internal

using internal::combine;
using internal::combine_text;

std::uint64_t sync_finger_print(const QuillmateHost& host) {
    std::uint64_t seed = internal::host_seed;
    combine_text(seed, host.name);
    return seed;
}

std::uint64_t sync_finger_print(const QuillmateSet& set) {
    std::uint64_t seed = internal::set_seed;
    combine_text(seed, set.name);
    combine_text(seed, set.external_id);
    return seed;
}

std::uint64_t sync_finger_print(const QuillmateRule& rule) {
    std::uint64_t seed = internal::rule_seed;
    combine_text(seed, rule.abbreviation);
    combine(seed, rule.abbreviation_is_regex ? 1 : 0);
    combine_text(seed, std::string_view{reinterpret_cast<const char*>(rule.expansion_sha.data()),
                                        rule.expansion_sha.size()});
    combine(seed, rule.expansion_type.get_kind());
    combine(seed, internal::interned_identity_hash(rule.set_uuid()));
    return seed;
}

std::uint64_t sync_finger_print(const QuillmateSetSubscription& subscription) {
    std::uint64_t seed = internal::subscription_seed;
    combine_text(seed, subscription.name);
    combine_text(seed, url_to_string(subscription.subscription_url));
    return seed;
}

std::uint64_t sync_finger_print(const QuillmateVariable& variable) {
    std::uint64_t seed = internal::variable_seed;
    combine_text(seed, variable.scope);
    combine_text(seed, variable.name);
    return seed;
}

std::uint64_t sync_finger_print(const QuillmateDataExtension& extension) {
    std::uint64_t seed = internal::extension_seed;
    combine_text(seed, extension.key);
    combine_text(seed, extension.user_id);
    return seed;
}

QuillmateFingerPrintMap make_sync_finger_print_map(const QuillmateModel& model) {
    QuillmateFingerPrintMap result;
    std::size_t records = 0;
    for_each_record_map(model, [&](const auto& map, auto) { records += map.size(); });
    result.reserve(records);
    for_each_record_map(model, [&](const auto& map, auto) { internal::add_kind(result, map); });
    return result;
}

QuillmateUUID generate_uuid_with_finger_print(QuillmateFingerPrintMap& map,
                                              std::uint64_t finger_print) {
    auto found = map.find(finger_print);
    if (found == map.end())
        return generate_uuid();
    QuillmateUUID uuid = found->second;
    map.erase(found);
    return uuid;
}

}  // namespace quillmate
