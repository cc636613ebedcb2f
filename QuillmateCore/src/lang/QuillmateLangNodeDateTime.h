#pragma once
// Date and time markers: numeric fields, month and weekday names, the zone's
// abbreviation, and date bundles that confine changes of the date settings to
// their content.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lang/QuillmateLangJSONRead.h"
#include "lang/QuillmateLangNode.h"

namespace quillmate::internal {

// A numeric date or time field ("{DD}", "{h24}", "{zn}"): `format` is a
// strftime-style pattern; `difference` is added to a numeric result.
class QuillmateRefDate final : public QuillmateLangNode {
  public:
    QuillmateRefDate(std::string_view text, std::string_view format, bool has_no_prefixed_zeros,
                     std::int32_t difference);
    const std::string& text() const noexcept { return text_; }
    const std::string& format() const noexcept { return format_; }
    bool has_no_prefixed_zeros() const noexcept { return has_no_prefixed_zeros_; }
    std::int32_t difference() const noexcept { return difference_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;

  private:
    std::string text_;
    std::string format_;
    bool has_no_prefixed_zeros_;
    std::int32_t difference_;
};

// A month or weekday name ("{N}", "{WW}"): `format` is a date-format skeleton.
class QuillmateICURefDate final : public QuillmateLangNode {
  public:
    QuillmateICURefDate(std::string_view text, std::string_view format);
    const std::string& text() const noexcept { return text_; }
    const std::string& format() const noexcept { return format_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;

  private:
    std::string text_;
    std::string format_;
};

// "{Z}": the time zone's abbreviation; `format` is the marker itself.
class QuillmateTimeZone final : public QuillmateLangNode {
  public:
    explicit QuillmateTimeZone(std::string_view format);
    const std::string& format() const noexcept { return format_; }

    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;

  private:
    std::string format_;
};

// "{(...)}": date settings changed inside it hold only inside it.
class QuillmateLangDateBundle final : public QuillmateLangNode {
  public:
    QuillmateLangDateBundle(std::string text, QuillmateLangNodePtr inner);
    const std::string& text() const noexcept { return text_; }
    const QuillmateLangNode& inner() const noexcept { return *inner_; }

    bool is_evaluatable(QuillmateLangEvaluationContext& context) const override;
    std::string unevaluated() const override;
    QuillmateLangEvaluationResult evaluate(QuillmateLangEvaluationContext& context) const override;
    QuillmateLangEvaluationResult evaluate_initializations(
        QuillmateLangEvaluationContext& context) const override;
    boost::json::value to_json(boost::json::storage_ptr storage) const override;
    bool is_supported_for(QuillmatePlatform platform) const override;

  private:
    std::string text_;
    QuillmateLangNodePtr inner_;
};

namespace lang_json {

// The template text of a date or time marker or a date bundle, read from its
// JSON form; no value for a kind of another family. Throws UnreadableNode
// when the node cannot be read.
std::optional<std::string> date_time_text_from_json(std::string_view kind,
                                                    const boost::json::object& object,
                                                    const std::string& path, Placement placement);

// Appends to `lines` what is wrong with the members of a date or time marker
// or a date bundle; false for a kind of another family.
bool verify_date_time_json(std::string_view kind, const boost::json::object& object,
                           const std::string& path, std::string& lines);

}  // namespace lang_json

}  // namespace quillmate::internal
