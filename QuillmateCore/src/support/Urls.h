#pragma once
// The URLs of subscriptions: recognising, parsing and printing them.
#include <string_view>

#include <boost/url/url.hpp>

namespace quillmate {

// True when the whole text is an absolute URI (scheme, ":", hierarchical part,
// optional query, no fragment).
bool string_is_url(std::string_view text);

// Parses an absolute URI into an owned URL that keeps the text as it is.
// Throws std::invalid_argument("invalid URL <text>") for anything else.
boost::urls::url url_from_string(std::string_view text);

// The URL's own text, valid as long as the URL lives unchanged.
std::string_view url_to_string(const boost::urls::url& url);

}  // namespace quillmate
