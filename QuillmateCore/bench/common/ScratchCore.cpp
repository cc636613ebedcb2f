#include "common/ScratchCore.h"

#include <stdlib.h>

#include <mutex>
#include <stdexcept>
#include <system_error>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextInit.h"
#include "context/QuillmateContextLoad.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate::bench {

ScratchCore::ScratchCore(const std::string& folder_prefix, const ModelGeneratorOptions& options,
                         bool expansion_model) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (folder_prefix + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    if (set_base_dirs(root_.string(), false, true) != 0)
        throw std::runtime_error("initialisation failed");
    auto& context = internal::current_context();
    const std::lock_guard lock(context.mutex);
    context.model = generate_model(options, context.string_pool);
    if (expansion_model) {
        internal::update_context_expansion_model(context);
        internal::context_expansion_model(context);
    }
    for (const auto& [uuid, set] : context.model.sets)
        set_uuids_.push_back(uuid_to_string(uuid));
}

ScratchCore::~ScratchCore() {
    shut_down();
    std::error_code error;
    std::filesystem::remove_all(root_, error);
}

}  // namespace quillmate::bench
