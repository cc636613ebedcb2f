#include "support/Digest.h"

#include <memory>
#include <new>

#include <openssl/evp.h>

namespace quillmate::internal {

Digest sha256(std::span<const std::byte> bytes) {
    return sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Digest sha256(std::string_view bytes) {
    // EVP_Digest allocates a context per call; a failure here means OpenSSL
    // could not allocate, which we surface as an allocation failure.
    Digest digest;
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.bytes.data(), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != Digest::size()) {
        throw std::bad_alloc();
    }
    return digest;
}

}  // namespace quillmate::internal
