// The exports of the search and of the template language's JSON form.
#include <boost/uuid/nil_generator.hpp>

#include "capi/QuillmateCapiSupport.h"
#include "context/QuillmateContext.h"
#include "expansion/QuillmateExpansionFacade.h"
#include "lang/QuillmateLangJSON.h"
#include "quillmate/quillmate.h"
#include "search/QuillmateSearch.h"

namespace capi = quillmate::internal::capi;

extern "C" {

int create_search_context(const char* search_text, const char* options_json, char* uuid) noexcept {
    const quillmate::QuillmateUUID nil(boost::uuids::nil_uuid());
    const int answer = capi::guarded(-2, [&] {
        if (!capi::check_initialized()) {
            capi::write_uuid_output(uuid, nil);
            return 0;
        }
        auto created = quillmate::create_search_context(
            quillmate::internal::current_context().model, capi::text_argument(search_text),
            capi::text_argument(options_json));
        // A refused search answers 0 with the nil UUID, so a caller need not
        // compare the UUID to tell.
        capi::write_uuid_output(uuid, created ? *created : nil);
        return created ? 1 : 0;
    });
    if (answer == -2) {
        capi::write_uuid_output(uuid, nil);
        return 0;
    }
    return answer;
}

size_t get_search_result(const char* search_uuid, const char* result_options_json, char* buffer,
                         size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        if (!capi::check_initialized()) {
            return std::string(capi::not_initialized_text);
        }
        return quillmate::get_search_result(capi::text_argument(search_uuid),
                                            capi::text_argument(result_options_json));
    });
}

size_t quillmate_lang_to_json(const char* text, char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        return quillmate::quillmate_lang_to_json_string(capi::text_argument(text));
    });
}

size_t quillmate_lang_from_json(const char* json, char* buffer, size_t size) noexcept {
    return capi::guarded_text(buffer, size, [&] {
        auto text = quillmate::quillmate_lang_from_json_string(capi::text_argument(json));
        return text ? std::move(*text) : std::move(text.error().message);
    });
}

int contains_quillmate_lang(const char* text) noexcept {
    return capi::guarded(
        0, [&] { return quillmate::contains_quillmate_lang(capi::text_argument(text)) ? 1 : 0; });
}

}  // extern "C"
