#include "lang/QuillmateLangRegex.h"

#include <stdexcept>

#include "support/QuillmateLog.h"

namespace quillmate::internal {

bool regex_full_match(std::string_view text, boost::cmatch& match, const boost::regex& expression) {
    try {
        return boost::regex_match(text.data(), text.data() + text.size(), match, expression);
    } catch (const std::runtime_error& error) {
        QM_LOG_WARN("marker of {} bytes kept as text: {}", text.size(), error.what());
        return false;
    }
}

std::string_view matched_group(const boost::cmatch& match, int group) noexcept {
    const auto& sub = match[group];
    if (!sub.matched)
        return {};
    return std::string_view(sub.first, static_cast<std::size_t>(sub.second - sub.first));
}

}  // namespace quillmate::internal
