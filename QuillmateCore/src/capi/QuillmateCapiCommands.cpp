// The export of the JSON command handler.
#include "capi/QuillmateCapiRetry.h"
#include "capi/QuillmateCapiSupport.h"
#include "commands/QuillmateCommandHandler.h"
#include "quillmate/quillmate.h"

namespace capi = quillmate::internal::capi;

extern "C" {

// A command may import or save: its retry is answered from the kept text,
// an empty answer included.
size_t handle_command(const char* command_json, char* buffer, size_t size) noexcept {
    const std::string_view command = capi::text_argument(command_json);
    return capi::retried_text_export({"handle_command", command}, true, buffer, size,
                                     [&] { return quillmate::handle_command(command); });
}

}  // extern "C"
