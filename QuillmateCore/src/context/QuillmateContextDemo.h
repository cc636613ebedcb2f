#pragma once
// Demo mode (a built-in model stands in for the user's, nothing is written)
// and the diagnostic report.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmate {

// The built-in demonstration model: one set and eight rules, as model JSON.
extern const char demo_data[];
extern const std::size_t demo_data_size;

bool set_demo_mode(bool enable);

// Tab-separated lines describing the core's state; before initialisation
// the text "QuillmateCore not initialized".
std::string get_diagnostic_info();

}  // namespace quillmate
