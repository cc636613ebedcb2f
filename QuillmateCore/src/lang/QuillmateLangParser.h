#pragma once
// Compiling template text into a node tree. Compiling never fails: text that
// is not a recognised marker becomes a literal that prints exactly as written.
#include <string_view>

#include "lang/QuillmateLangNode.h"

namespace quillmate {

// The tree of the text: a literal for no fragment (the text unchanged), the
// node of a single fragment, else a sequence of the fragments' nodes.
QuillmateLangNodePtr compile_quillmate_lang(std::string_view text);

// The same, but the whole text as one literal when any of its markers cannot
// be carried out on `platform`. Compiling stops at the first such marker.
QuillmateLangNodePtr compile_quillmate_lang(std::string_view text, QuillmatePlatform platform);

// Whether every marker of the text can be carried out on `platform`. Text
// without "{" and without U+21A9 is supported everywhere.
bool string_supported_for_platform(std::string_view text, QuillmatePlatform platform);

namespace internal {

// Markers nest at most this deep; a marker that would nest deeper stays
// literal text, so no text can exhaust the stack while it compiles.
inline constexpr int max_marker_nesting = 200;

// The node of one fragment as cut by fragment_quillmate_lang.
QuillmateLangNodePtr compile_fragment(std::string_view fragment);

}  // namespace internal

}  // namespace quillmate
