#pragma once
// Small pieces shared by the payload codecs (search, import, commands,
// settings): verifying a text through a payload's own parse and verify
// functions, compact writing of a value built for one call, and views of
// JSON strings.
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <string>
#include <string_view>

#include "support/JsonParse.h"

namespace quillmate::internal {

inline std::string_view as_view(const boost::json::string& text) noexcept {
    return {text.data(), text.size()};
}

inline boost::json::string_view as_json_view(std::string_view text) noexcept {
    return {text.data(), text.size()};
}

// What a payload's parse function gives for a failed parse (after logging
// it in its own name): a JSON string holding the parser's message.
inline boost::json::value failed_parse_value(std::string_view message,
                                             boost::json::storage_ptr storage) {
    return boost::json::value(boost::json::string(as_json_view(message), std::move(storage)));
}

// A transient arena for one call: its first block lives on the stack.
class TransientArena {
  public:
    TransientArena() : resource_(first_block_.data(), first_block_.size()) {}
    TransientArena(const TransientArena&) = delete;
    TransientArena& operator=(const TransientArena&) = delete;

    boost::json::storage_ptr storage() noexcept { return boost::json::storage_ptr(&resource_); }

  private:
    std::array<unsigned char, small_arena_first_block> first_block_;
    boost::json::monotonic_resource resource_;
};

// Parses `text` with `parse` (a payload's own parse function, which logs a
// failure) into a transient arena. A failed parse arrives as a JSON string
// and its message is the error text; anything else is judged by `verify`.
// A document that is itself a JSON string looks like a failed parse and is
// reported by its text too, except the empty string: its text would read as
// "valid", so `verify` judges it (no payload is a string).
template <typename Parse, typename Verify>
std::string verify_json_text(std::string_view text, Parse&& parse, Verify&& verify) {
    TransientArena arena;
    const boost::json::value document = parse(text, arena.storage());
    if (document.is_string() && !document.get_string().empty()) {
        return std::string(as_view(document.get_string()));
    }
    return verify(document);
}

}  // namespace quillmate::internal
