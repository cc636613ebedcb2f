#pragma once
// TextExpander snippets in CSV exports: recognising their percent macros and
// rewriting the ones with a counterpart into markers of the template
// language. Everything else of a snippet stays plain text: it is escaped on
// the way in, so braces of the snippet never become markup, and a macro whose
// values cannot sit inside a one-line marker (a line break in a field name,
// default or choice) is left as plain text.
//
// All searches are byte-exact and case-sensitive. The closing percent of a
// macro is the first "%" after its opening part.
#include <optional>
#include <string>
#include <string_view>

namespace quillmate::internal {

// True when the text holds any of the macros that mark a TextExpander
// snippet ("%Y", "%clipboard", "%filltext", "%snippet:", ...).
bool expansion_contains_te_marker(std::string_view text) noexcept;

// The snippet as template text. The passes run in this order over the
// brace-escaped snippet: choice lists, optional sections, plain macros,
// trailing cursor keys, text fields, field references, date shifts, escaped
// percent signs, nested snippets.
std::string translate_te_text(std::string_view text);

// The passes one by one, each working in place on text that is already
// brace-escaped.
void te_translate_popups(std::string& text);
void te_translate_optional_sections(std::string& text);
void te_translate_plain_macros(std::string& text);
void te_translate_end_markers(std::string& text);
// Rewrites every field macro that begins with `marker` ("%filltext" or
// "%fillarea").
void te_translate_fill(std::string& text, std::string_view marker);
void te_translate_field_references(std::string& text);
void te_translate_datetime_math(std::string& text);
void te_restore_percent_signs(std::string& text);
void te_translate_snippets(std::string& text);

// The value of the option `key` in a field macro's options: the bytes after
// the first ":key=" up to the next ":" or the end.
std::optional<std::string_view> te_fill_marker_part(std::string_view option_text,
                                                    std::string_view key);

// Replaces every occurrence of `from`, left to right, never searching the
// inserted text again; an empty `from` changes nothing.
void te_replace(std::string& text, std::string_view from, std::string_view to);

}  // namespace quillmate::internal
