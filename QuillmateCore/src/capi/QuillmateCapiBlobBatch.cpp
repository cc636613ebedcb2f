// The export that stores many blobs in one transaction.
#include <string_view>
#include <vector>

#include "capi/QuillmateCapiSupport.h"
#include "context/QuillmateContextBlobBatch.h"
#include "quillmate/quillmate.h"
#include "support/DateTime.h"

namespace capi = quillmate::internal::capi;

extern "C" {

int save_blobs_data(const void* const* contents, const size_t* lengths, size_t count,
                    char* shas) noexcept {
    return capi::guarded(0, [&] {
        if (count > 0 && (contents == nullptr || lengths == nullptr)) {
            return 0;
        }
        std::vector<std::string_view> views;
        views.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            views.push_back(capi::bytes_argument(contents[i], lengths[i]));
        }
        const auto digests = quillmate::save_blobs_data(views, quillmate::current_time_stamp());
        if (!digests) {
            return 0;
        }
        if (shas != nullptr) {
            for (size_t i = 0; i < digests->size(); ++i) {
                capi::write_sha_output(shas + i * capi::sha_output_size, (*digests)[i]);
            }
        }
        return 1;
    });
}

}  // extern "C"
