#include "lang/QuillmateLangNodes.h"

#include "lang/QuillmateLangJSONChecks.h"
#include "lang/QuillmateLangNodeLiteral.h"

namespace quillmate::internal {

// ---- Dates and times ---------------------------------------------------------

QuillmateRefDate::QuillmateRefDate(std::string text, std::string format, bool has_no_prefixed_zeros,
                                   std::int32_t difference)
    : text_(std::move(text)),
      format_(std::move(format)),
      has_no_prefixed_zeros_(has_no_prefixed_zeros),
      difference_(difference) {}

std::string QuillmateRefDate::unevaluated() const {
    return text_;
}

// "format" carries the marker as written, not the pattern: the marker is
// what turns the node back into text.
boost::json::value QuillmateRefDate::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateRefDate", 3, storage);
    object.emplace("format", text_);
    object.emplace("has_no_prefixed_zeros", has_no_prefixed_zeros_);
    object.emplace("difference", difference_);
    return object;
}

QuillmateICURefDate::QuillmateICURefDate(std::string text, std::string format)
    : text_(std::move(text)), format_(std::move(format)) {}

std::string QuillmateICURefDate::unevaluated() const {
    return text_;
}

boost::json::value QuillmateICURefDate::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateICURefDate", 1, storage);
    object.emplace("format", text_);
    return object;
}

QuillmateTimeZone::QuillmateTimeZone(std::string format) : format_(std::move(format)) {}

std::string QuillmateTimeZone::unevaluated() const {
    return format_;
}

boost::json::value QuillmateTimeZone::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateTimeZone", 1, storage);
    object.emplace("format", format_);
    return object;
}

QuillmateLangDateBundle::QuillmateLangDateBundle(std::string text, QuillmateLangNodePtr inner)
    : text_(std::move(text)), inner_(empty_literal_if_absent(std::move(inner))) {}

std::string QuillmateLangDateBundle::unevaluated() const {
    return text_;
}

boost::json::value QuillmateLangDateBundle::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateLangDateBundle", 2, storage);
    object.emplace("text", text_);
    object.emplace("inner", inner_->to_json(storage));
    return object;
}

bool QuillmateLangDateBundle::is_supported_for(QuillmatePlatform platform) const {
    return is_known_platform(platform) && inner_->is_supported_for(platform);
}

namespace lang_json {

std::optional<std::string> date_time_text_from_json(std::string_view kind,
                                                    const boost::json::object& object,
                                                    const std::string& path, Placement) {
    if (kind == "QuillmateLangDateBundle")
        return bundle_text(object, path, "{(", ")}");
    if (kind == "QuillmateRefDate" || kind == "QuillmateICURefDate" ||
        kind == "QuillmateTimeZone") {
        return std::string(string_member(object, path, "format"));
    }
    return std::nullopt;
}

bool verify_date_time_json(std::string_view kind, const boost::json::object& object,
                           const std::string& path, std::string& lines) {
    if (kind == "QuillmateRefDate" || kind == "QuillmateICURefDate" ||
        kind == "QuillmateTimeZone") {
        lines += expect_strings(object, path, {"format"});
    } else if (kind != "QuillmateLangDateBundle") {
        // A date bundle needs nothing: without its marker text it is rebuilt
        // from its content.
        return false;
    }
    return true;
}

}  // namespace lang_json

}  // namespace quillmate::internal
