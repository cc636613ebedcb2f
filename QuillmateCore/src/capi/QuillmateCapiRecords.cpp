// The exports that list and read the model's records: sets, rules, hosts,
// subscriptions, data extensions and records cut out by UUID, and the one
// write of the group, the local host record.
#include <string>
#include <vector>

#include "capi/QuillmateCapiSupport.h"
#include "context/QuillmateListings.h"
#include "context/QuillmateRecordQueries.h"
#include "quillmate/quillmate.h"

namespace capi = quillmate::internal::capi;

extern "C" {

int count_quillmate_sets(bool include_deleted) noexcept {
    return capi::guarded(0, [&] { return quillmate::count_quillmate_sets(include_deleted); });
}

size_t get_all_quillmate_sets(const char* search_uuid, bool include_deleted, char* buffer,
                              size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::get_all_quillmate_sets(capi::text_argument(search_uuid), include_deleted);
    });
}

int count_quillmate_set_rules(const char* search_uuid, const char* set_uuid,
                              bool include_deleted) noexcept {
    return capi::guarded(0, [&] {
        return quillmate::count_quillmate_set_rules(capi::text_argument(search_uuid),
                                                    capi::text_argument(set_uuid), include_deleted);
    });
}

size_t get_all_quillmate_set_rules(const char* search_uuid, const char* set_uuid,
                                   bool include_deleted, int from_index, int to_index, char* buffer,
                                   size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        const std::string_view search = capi::text_argument(search_uuid);
        const std::string_view set = capi::text_argument(set_uuid);
        // A search without a set lists the search's hits across all sets.
        if (!search.empty() && set.empty()) {
            return quillmate::get_all_quillmate_set_rules_flat(search, include_deleted, from_index,
                                                               to_index);
        }
        return quillmate::get_all_quillmate_set_rules(search, set, include_deleted, from_index,
                                                      to_index);
    });
}

size_t get_all_quillmate_set_rules_compact(const char* set_uuid, bool include_deleted,
                                           int from_index, int to_index, char* buffer,
                                           size_t size) noexcept {
    // Each thread that reads pages keeps the text of its last one: a large
    // base is read in hundreds of pages, and a new text for each was fresh
    // memory from the system every time (a tenth of a second of a start),
    // since the client's rules take up what the previous page gave back.
    // One grown by a large page is not kept.
    constexpr std::size_t kept_page_capacity = 1024 * 1024;
    thread_local std::string page;
    // Pages are written beside each other (the export lock shared): the
    // listing only reads the model and the packed expansions, and the
    // grouping it finds pages by is built once under its own lock.
    const std::size_t answer =
        capi::guarded_read_text_into(page, buffer, size, [&](std::string& out) {
            quillmate::write_quillmate_set_rules_compact(out, capi::text_argument(set_uuid),
                                                         include_deleted, from_index, to_index);
        });
    if (page.capacity() > kept_page_capacity) {
        std::string().swap(page);
    }
    return answer;
}

size_t get_quillmate_rule_details(const char* rule_uuid, char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::get_quillmate_rule_details(capi::text_argument(rule_uuid));
    });
}

int count_quillmate_hosts(void) noexcept {
    return capi::guarded(0, [] { return quillmate::count_quillmate_hosts(); });
}

size_t get_quillmate_host(const char* host_uuid, char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::get_quillmate_host(capi::text_argument(host_uuid));
    });
}

size_t get_all_quillmate_hosts(char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [] { return quillmate::get_all_quillmate_hosts(); });
}

int update_local_quillmate_host(const char* host_json) noexcept {
    const std::string_view json = capi::text_argument(host_json);
    if (json.empty()) {
        return -1;
    }
    return capi::guarded(-2, [&] { return quillmate::update_local_host(json) ? 1 : 0; });
}

int count_quillmate_subscriptions(bool include_deleted) noexcept {
    return capi::guarded(0,
                         [&] { return quillmate::count_quillmate_subscriptions(include_deleted); });
}

size_t get_all_quillmate_subscriptions(bool include_deleted, char* buffer, size_t size) noexcept {
    return capi::guarded_text(
        buffer, size, [&] { return quillmate::get_all_quillmate_subscriptions(include_deleted); });
}

size_t get_quillmate_data_extension(const char* key, char* buffer, size_t size) noexcept {
    return capi::guarded_text(
        buffer, size, [&] { return quillmate::get_data_extension(capi::text_argument(key)); });
}

size_t get_all_quillmate_data_extensions(char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [] { return quillmate::get_all_data_extensions(); });
}

size_t get_model_data_for_uuid(const char* uuid, char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        const std::string_view one[] = {capi::text_argument(uuid)};
        return quillmate::filter_model_data(one);
    });
}

size_t get_model_data_for_uuids(const char** uuids, size_t count, char* buffer,
                                size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        std::vector<std::string_view> list;
        if (uuids != nullptr) {
            list.reserve(count);
            for (size_t i = 0; i < count; ++i) {
                list.push_back(capi::text_argument(uuids[i]));
            }
        }
        return quillmate::filter_model_data(list);
    });
}

size_t get_abbreviation(const char* rule_uuid, char* buffer, size_t size) noexcept {
    return capi::guarded_text(
        buffer, size, [&] { return quillmate::get_abbreviation(capi::text_argument(rule_uuid)); });
}

}  // extern "C"
