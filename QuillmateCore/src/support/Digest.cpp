#include "support/Digest.h"

#include <memory>
#include <new>

#include <openssl/evp.h>
#include <boost/regex.hpp>

#include "support/TextCodecs.h"

namespace quillmate {

namespace internal {
namespace {

// The recogniser and the reader keep their own patterns: the reader captures
// the digits.
const boost::regex& sha256_recognise_regex() {
    static const boost::regex pattern(R"(^(sha256:)?[0-9a-fA-F]{64}$)");
    return pattern;
}

const boost::regex& sha256_read_regex() {
    static const boost::regex pattern(R"(^(?:sha256:)?([0-9a-fA-F]{64})$)");
    return pattern;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;  // the callers matched [0-9a-fA-F] already
}

}  // namespace

Digest sha256(std::span<const std::byte> bytes) {
    return sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Digest sha256(std::string_view bytes) {
    // The algorithm is fetched once and each thread keeps one context: a
    // digest per stored row (the record checks) would otherwise spend more
    // on OpenSSL's lookup of the algorithm and the context's allocation than
    // on hashing the row's few hundred bytes. A failure here means OpenSSL
    // could not allocate, which we surface as an allocation failure.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
        EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Digest digest;
    unsigned int length = 0;
    if (algorithm == nullptr || !context ||
        EVP_DigestInit_ex2(context.get(), algorithm, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.bytes.data(), &length) != 1 ||
        length != Digest::size()) {
        throw std::bad_alloc();
    }
    return digest;
}

namespace {

EVP_MD_CTX* started_sha256_context(void* context) {
    auto* evp = static_cast<EVP_MD_CTX*>(context);
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (algorithm == nullptr || evp == nullptr ||
        EVP_DigestInit_ex2(evp, algorithm, nullptr) != 1) {
        throw std::bad_alloc();
    }
    return evp;
}

}  // namespace

Sha256Pieces::Sha256Pieces() : context_(EVP_MD_CTX_new()) {
    try {
        started_sha256_context(context_);
    } catch (...) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
        throw;
    }
}

Sha256Pieces::~Sha256Pieces() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256Pieces::add(std::string_view bytes) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) {
        throw std::bad_alloc();
    }
}

Digest Sha256Pieces::finish() {
    Digest digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.bytes.data(), &length) != 1 ||
        length != Digest::size()) {
        throw std::bad_alloc();
    }
    started_sha256_context(context_);
    return digest;
}

}  // namespace internal

bool string_is_sha(std::string_view text) {
    return boost::regex_match(text.begin(), text.end(), internal::sha256_recognise_regex());
}

std::string sha_to_string(const Digest& digest) {
    return "sha256:" + hex_encode_string(std::string_view(
                           reinterpret_cast<const char*>(digest.data()), Digest::size()));
}

std::optional<Digest> sha_from_string(std::string_view text) {
    boost::match_results<std::string_view::const_iterator> match;
    if (!boost::regex_match(text.begin(), text.end(), match, internal::sha256_read_regex())) {
        return std::nullopt;
    }
    const auto digits = match[1].first;
    Digest digest;
    for (std::size_t i = 0; i < Digest::size(); ++i) {
        digest.bytes[i] = static_cast<unsigned char>(internal::hex_value(digits[2 * i]) << 4 |
                                                     internal::hex_value(digits[2 * i + 1]));
    }
    return digest;
}

}  // namespace quillmate
