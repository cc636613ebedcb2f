#include "json/QuillmateJSONStringLists.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <array>

#include "support/JsonParse.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace json = boost::json;

namespace {

std::string_view list_text_view(json::string_view text) noexcept {
    return {text.data(), text.size()};
}

}  // namespace

json::array vector_to_json_array(const QuillmateVector<std::string_view>& list,
                                 json::storage_ptr storage) {
    json::array array(std::move(storage));
    array.reserve(list.size());
    for (const std::string_view text : list) {
        array.emplace_back(json::string_view(text.data(), text.size()));
    }
    return array;
}

std::string vector_to_json_string(const QuillmateVector<std::string_view>& list) {
    std::array<unsigned char, internal::small_arena_first_block> first_block;
    json::monotonic_resource arena(first_block.data(), first_block.size());
    return json::serialize(vector_to_json_array(list, &arena));
}

QuillmateVector<std::string_view> vector_from_json_array(const json::array& array,
                                                         string_pool& pool) {
    QuillmateVector<std::string_view> list;
    list.reserve(array.size());
    for (const json::value& element : array) {
        if (element.is_string()) {
            list.push_back(pool.insert(list_text_view(element.get_string())));
        } else {
            QM_LOG_WARN("skipping non-string element in string vector JSON: {}",
                        internal::kind_name(element));
        }
    }
    return list;
}

QuillmateVector<std::string_view> vector_from_json_string(std::string_view text,
                                                          string_pool& pool) {
    std::array<unsigned char, internal::small_arena_first_block> first_block;
    json::monotonic_resource arena(first_block.data(), first_block.size());
    auto parsed = internal::parse_json_text(text, &arena);
    if (!parsed) {
        QM_LOG_ERROR("parsing string vector JSON failed with error: {}", parsed.error().message);
        return {};
    }
    if (!parsed->is_array()) {
        QM_LOG_ERROR("string vector JSON is not of an array but a {}",
                     internal::kind_name(*parsed));
        return {};
    }
    return vector_from_json_array(parsed->get_array(), pool);
}

QuillmateStringMap<std::string_view> map_from_json_object(const json::object& object,
                                                          string_pool& pool) {
    QuillmateStringMap<std::string_view> map;
    map.reserve(object.size());
    for (const auto& member : object) {
        if (member.value().is_string()) {
            map.try_emplace(std::string(list_text_view(member.key())),
                            pool.insert(list_text_view(member.value().get_string())));
        } else {
            QM_LOG_WARN("skipping non-string value for key '{}' in string map JSON: {}",
                        list_text_view(member.key()), internal::kind_name(member.value()));
        }
    }
    return map;
}

QuillmateStringMap<std::string_view> map_from_json_string(std::string_view text,
                                                          string_pool& pool) {
    std::array<unsigned char, internal::small_arena_first_block> first_block;
    json::monotonic_resource arena(first_block.data(), first_block.size());
    auto parsed = internal::parse_json_text(text, &arena);
    if (!parsed) {
        QM_LOG_ERROR("parsing string map from JSON failed with error: {}", parsed.error().message);
        return {};
    }
    if (!parsed->is_object()) {
        QM_LOG_ERROR("string map JSON is not of an object but a {}", internal::kind_name(*parsed));
        return {};
    }
    return map_from_json_object(parsed->get_object(), pool);
}

json::object map_to_json_object(const QuillmateStringMap<bool>& map, json::storage_ptr storage) {
    json::object object(std::move(storage));
    object.reserve(map.size());
    for (const auto& [key, flag] : map) {
        object.emplace(json::string_view(key.data(), key.size()), flag);
    }
    return object;
}

json::object map_to_json_object(const QuillmateStringMap<std::string_view>& map,
                                json::storage_ptr storage) {
    json::object object(std::move(storage));
    object.reserve(map.size());
    for (const auto& [key, text] : map) {
        object.emplace(json::string_view(key.data(), key.size()),
                       json::string_view(text.data(), text.size()));
    }
    return object;
}

}  // namespace quillmate
