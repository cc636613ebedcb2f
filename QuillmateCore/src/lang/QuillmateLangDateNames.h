#pragma once
// Month and weekday names of the effective day, in the effective language.
// ICU's formatters behind them are costly to build, so they and the texts
// they produce are kept per thread.
#include <string>

#include "lang/QuillmateLangDateSettings.h"

namespace quillmate::internal {

// The text of the skeleton for the snapshot's local day, or null after a
// logged failure. It belongs to this thread's cache and stays valid until the
// next call.
const std::string* date_name(DateSettingsSnapshot& settings, const std::string& skeleton);

}  // namespace quillmate::internal
