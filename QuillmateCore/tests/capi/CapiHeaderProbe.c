/* Compiled as C: the public header must be valid C, and a C caller must be
 * able to use the buffer protocol with nothing but the header. */
#include <string.h>

#include "quillmate/quillmate.h"

int quillmate_c_probe_constants(void) {
    return get_quillmate_api_version() == QUILLMATE_API_VERSION &&
           get_uuid_buffer_size() == QUILLMATE_UUID_BUFFER_SIZE &&
           get_mime_type_buffer_size() == QUILLMATE_MIME_TYPE_BUFFER_SIZE &&
           get_sha_buffer_size() == QUILLMATE_SHA_BUFFER_SIZE;
}

/* The name-based UUID of `key` through C, into `out` (40 bytes). */
int quillmate_c_probe_uuid(const char* key, char* out) {
    char uuid[QUILLMATE_UUID_BUFFER_SIZE];
    if (create_uuid_from_key(key, uuid) != 0) {
        return 0;
    }
    memcpy(out, uuid, sizeof uuid);
    return 1;
}

/* Fetches the template JSON of `text` with a buffer sized by a first call. */
size_t quillmate_c_probe_lang_json(const char* text, char* out, size_t out_size) {
    size_t needed = quillmate_lang_to_json(text, NULL, 0);
    if (needed > out_size) {
        return needed;
    }
    return quillmate_lang_to_json(text, out, needed);
}
