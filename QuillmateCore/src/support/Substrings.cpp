#include "support/Substrings.h"

namespace quillmate {

void str_replace_all_inplace(std::string& text, std::string_view search,
                             std::string_view replacement) {
    if (search.empty())
        return;
    std::size_t found = text.find(search);
    if (found == std::string::npos)
        return;
    // One pass into a new string: each replacement costs its own length, not
    // a move of the rest of the text.
    std::string out;
    out.reserve(replacement.size() > search.size()
                    ? text.size() + (replacement.size() - search.size())
                    : text.size());
    std::size_t start = 0;
    while (found != std::string::npos) {
        out.append(text, start, found - start);
        out.append(replacement);
        start = found + search.size();
        found = text.find(search, start);
    }
    out.append(text, start);
    text = std::move(out);
}

std::string str_replace_all(std::string text, std::string_view search,
                            std::string_view replacement) {
    if (search != replacement)
        str_replace_all_inplace(text, search, replacement);
    return text;
}

std::vector<std::string_view> split_string(std::string_view text, std::string_view separators,
                                           bool keep_empty) {
    std::vector<std::string_view> pieces;
    if (text.empty())
        return pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t stop = text.find_first_of(separators, start);
        const std::size_t end = stop == std::string_view::npos ? text.size() : stop;
        if (keep_empty || end > start)
            pieces.push_back(text.substr(start, end - start));
        if (stop == std::string_view::npos)
            break;
        start = stop + 1;
    }
    return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    return split_string(text, "\r\n", false);
}

namespace {
template <typename Text>
std::string join(std::span<const Text> pieces, std::string_view separator) {
    std::string out;
    if (pieces.empty())
        return out;
    std::size_t total = 0;
    for (const auto& piece : pieces)
        total += piece.size() + separator.size();
    out.reserve(total);
    for (const auto& piece : pieces) {
        out.append(piece);
        out.append(separator);
    }
    out.resize(out.size() - separator.size());
    return out;
}
}  // namespace

std::string concatenate_strings(std::span<const std::string_view> pieces,
                                std::string_view separator) {
    return join(pieces, separator);
}

std::string concatenate_strings(std::span<const std::string> pieces, std::string_view separator) {
    return join(pieces, separator);
}

}  // namespace quillmate
