#pragma once
// A 32-byte SHA-256 digest, the key of stored expansion data. It stands in for
// a hash library's digest type: equality and ordering by bytes, and a hash
// over the first eight bytes (the bytes are already uniformly distributed).
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmate {

struct Digest {
    std::array<unsigned char, 32> bytes{};

    friend bool operator==(const Digest&, const Digest&) = default;
    friend auto operator<=>(const Digest&, const Digest&) = default;

    const unsigned char* data() const noexcept { return bytes.data(); }
    static constexpr std::size_t size() noexcept { return 32; }
};

inline std::size_t hash_value(const Digest& digest) noexcept {
    std::uint64_t head;
    std::memcpy(&head, digest.bytes.data(), sizeof head);
    return static_cast<std::size_t>(head);
}

struct DigestHash {
    std::size_t operator()(const Digest& digest) const noexcept { return hash_value(digest); }
};

namespace internal {

// SHA-256 (FIPS 180-4) of the bytes, computed with OpenSSL's EVP interface.
Digest sha256(std::span<const std::byte> bytes);
Digest sha256(std::string_view bytes);

// The same digest over bytes that arrive in pieces, so that a long text is
// never held whole to be hashed. Each hasher owns its OpenSSL context.
class Sha256Pieces {
  public:
    Sha256Pieces();
    ~Sha256Pieces();
    Sha256Pieces(const Sha256Pieces&) = delete;
    Sha256Pieces& operator=(const Sha256Pieces&) = delete;
    void add(std::string_view bytes);
    // The digest of every piece added since the hasher was made or last finished.
    Digest finish();

  private:
    void* context_;  // EVP_MD_CTX, kept out of this header
};

}  // namespace internal

// True when the text is 64 hexadecimal digits, optionally after "sha256:".
bool string_is_sha(std::string_view text);

// "sha256:" followed by 64 lower-case hexadecimal digits.
std::string sha_to_string(const Digest& digest);

// Reads the text form back (prefix optional and lower case only, digits of
// either case); no value for anything else.
std::optional<Digest> sha_from_string(std::string_view text);

}  // namespace quillmate

template <>
struct std::hash<quillmate::Digest> : quillmate::DigestHash {};
