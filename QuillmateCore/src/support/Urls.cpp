#include "support/Urls.h"

#include <stdexcept>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

namespace quillmate {

bool string_is_url(std::string_view text) {
    return boost::urls::parse_absolute_uri(text).has_value();
}

boost::urls::url url_from_string(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) {
        throw std::invalid_argument(fmt::format("invalid URL {}", text));
    }
    return boost::urls::url(*parsed);
}

std::string_view url_to_string(const boost::urls::url& url) {
    const auto text = url.buffer();
    return std::string_view(text.data(), text.size());
}

}  // namespace quillmate
