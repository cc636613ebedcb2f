// The exports of stored data: blobs by digest, a rule's formatted
// expansion, and the reports of expansion statistics and model metadata.
#include <algorithm>
#include <cstring>

#include "capi/QuillmateCapiSupport.h"
#include "context/QuillmateContextExpansionData.h"
#include "context/QuillmateContextExpansionReports.h"
#include "quillmate/quillmate.h"
#include "support/DateTime.h"
#include "support/Digest.h"

namespace capi = quillmate::internal::capi;

extern "C" {

size_t get_blob_data_size(const char* sha) noexcept {
    return capi::guarded(size_t{0}, [&]() -> size_t {
        const auto digest = quillmate::sha_from_string(capi::text_argument(sha));
        if (!digest) {
            return 0;
        }
        return static_cast<size_t>(quillmate::get_blob_data_size(*digest));
    });
}

size_t get_blob_data(const char* sha, char* buffer, size_t size) noexcept {
    return capi::guarded(size_t{0}, [&]() -> size_t {
        const auto digest = quillmate::sha_from_string(capi::text_argument(sha));
        if (!digest) {
            return 0;
        }
        // A size query answers the recorded size without reading the
        // content; a blob without a record answers what its content
        // measures, so the size fits the bytes a second call copies.
        if (size == 0) {
            if (const auto recorded = quillmate::get_blob_data_size(*digest); recorded > 0) {
                return static_cast<size_t>(recorded);
            }
        }
        const auto content = quillmate::get_blob_data(*digest);
        if (!content) {
            return 0;
        }
        if (buffer != nullptr && size >= content->size() && !content->empty()) {
            std::memcpy(buffer, content->data(), content->size());
        }
        return content->size();
    });
}

int save_blob_data(const void* content, size_t length, char* sha) noexcept {
    return capi::guarded(0, [&] {
        const auto digest = quillmate::save_blob_data(capi::bytes_argument(content, length),
                                                      quillmate::current_time_stamp());
        if (!digest) {
            return 0;
        }
        capi::write_sha_output(sha, *digest);
        return 1;
    });
}

int set_rule_formatted_expansion(const char* rule_uuid, const void* rtf, size_t length) noexcept {
    return capi::guarded(0, [&] {
        return quillmate::set_rule_formatted_expansion(capi::text_argument(rule_uuid),
                                                       capi::bytes_argument(rtf, length))
                   ? 1
                   : 0;
    });
}

size_t get_quillmate_model_metadata(char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [] { return quillmate::get_model_metadata(); });
}

size_t get_quillmate_expansion_stats(char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [] { return quillmate::get_expansion_stats(); });
}

}  // extern "C"
