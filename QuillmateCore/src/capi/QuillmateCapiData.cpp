// The exports of stored data: blobs by digest, a rule's formatted
// expansion, and the reports of expansion statistics and model metadata.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "capi/QuillmateCapiSupport.h"
#include "context/QuillmateContextExpansionData.h"
#include "context/QuillmateContextExpansionReports.h"
#include "quillmate/quillmate.h"
#include "support/DateTime.h"
#include "support/Digest.h"

namespace capi = quillmate::internal::capi;

extern "C" {

// A blob the model does not hold is read from the local database after the
// export lock is let go: the read needs no model, and on a damaged file one
// read can take a processor for a good part of a second, which the thread
// that serves the person, calling any export meanwhile, would wait for
// (workers read stored expansions one after another).
size_t get_blob_data_size(const char* sha) noexcept {
    std::optional<quillmate::Digest> digest;
    quillmate::blob_size_lookup found;
    const bool looked = capi::guarded(false, [&] {
        digest = quillmate::sha_from_string(capi::text_argument(sha));
        if (!digest) {
            return false;
        }
        found = quillmate::look_up_blob_data_size(*digest);
        return true;
    });
    if (!looked) {
        return 0;
    }
    if (found.answer) {
        return static_cast<size_t>(*found.answer);
    }
    try {
        return static_cast<size_t>(quillmate::read_blob_data_size(found.folder, *digest));
    } catch (...) {
        capi::handle_current_exception();
        return 0;
    }
}

size_t get_blob_data(const char* sha, char* buffer, size_t size) noexcept {
    std::optional<quillmate::Digest> digest;
    quillmate::blob_size_lookup recorded;
    quillmate::blob_lookup found;
    const bool looked = capi::guarded(false, [&] {
        digest = quillmate::sha_from_string(capi::text_argument(sha));
        if (!digest) {
            return false;
        }
        if (size == 0) {
            recorded = quillmate::look_up_blob_data_size(*digest);
            if (recorded.answer && *recorded.answer > 0) {
                return true;
            }
        }
        found = quillmate::look_up_blob_data(*digest);
        return true;
    });
    if (!looked) {
        return 0;
    }
    try {
        // A size query answers the recorded size without reading the
        // content; a blob without a record answers what its content
        // measures, so the size fits the bytes a second call copies.
        if (size == 0) {
            const std::uint64_t known =
                recorded.answer ? *recorded.answer
                                : quillmate::read_blob_data_size(recorded.folder, *digest);
            if (known > 0) {
                return static_cast<size_t>(known);
            }
        }
        const auto content = found.answer ? std::move(*found.answer)
                                          : quillmate::read_blob_data(found.folder, *digest);
        if (!content) {
            return 0;
        }
        if (buffer != nullptr && size >= content->size() && !content->empty()) {
            std::memcpy(buffer, content->data(), content->size());
        }
        return content->size();
    } catch (...) {
        capi::handle_current_exception();
        return 0;
    }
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
