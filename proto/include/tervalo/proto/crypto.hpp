#pragma once

// The cryptographic primitives of the program, in one place: libsodium for the hashes, signatures,
// the AEAD, the Edwards25519 group and the random source; OpenSSL's libcrypto for PBKDF2.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "tervalo/proto/bytes.hpp"

namespace tervalo::proto::crypto {

using ByteView = std::span<const std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;
using Digest = std::array<std::uint8_t, 32>;

// The bytes of a text, without a copy.
ByteView text_bytes(std::string_view text);

Digest sha256(ByteView data);
// HMAC-SHA256 over the concatenation of `parts`; the key may have any length.
Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);
// RFC 5869; `length` is at most 255 * 32.
Bytes hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::size_t length);
// RFC 8018 with HMAC-SHA256; fills `out`.
void pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint32_t iterations, std::span<std::uint8_t> out);

// Ed25519 (RFC 8032, pure form) from a 32-byte seed.
using Ed25519Signature = std::array<std::uint8_t, 64>;
Key32 ed25519_public_key(const Key32& seed);
Ed25519Signature ed25519_sign(const Key32& seed, ByteView message);
bool ed25519_verify(const Key32& public_key, ByteView message, ByteView signature);

// ChaCha20-Poly1305 as RFC 8439 defines it (96-bit nonce), sealing and opening in place.
inline constexpr std::size_t AEAD_KEY_LEN = 32;
inline constexpr std::size_t AEAD_NONCE_LEN = 12;
inline constexpr std::size_t AEAD_TAG_LEN = 16;
using AeadNonce = std::array<std::uint8_t, AEAD_NONCE_LEN>;
using AeadTag = std::array<std::uint8_t, AEAD_TAG_LEN>;

AeadTag aead_seal_in_place(const Key32& key, const AeadNonce& nonce, std::span<std::uint8_t> data, ByteView aad = {});
// The same sealing, without associated data, of the concatenation of `pieces` into `out` (of their
// total size, not overlapping them): a message in several buffers is sealed without gathering it first.
AeadTag aead_seal_gathered(const Key32& key, const AeadNonce& nonce, std::span<const ByteView> pieces,
                           std::span<std::uint8_t> out);
// Checks the tag first (in constant time); only a genuine message is decrypted. On false `data` is
// cleared.
[[nodiscard]] bool aead_open_in_place(const Key32& key, const AeadNonce& nonce, std::span<std::uint8_t> data,
                                      const AeadTag& tag, ByteView aad = {});

// Edwards25519 group of prime order L, points in their 32-byte compressed form.
using Point = std::array<std::uint8_t, 32>;
using Scalar = std::array<std::uint8_t, 32>;  // little-endian, below L

// A 512-bit little-endian number reduced modulo L.
Scalar scalar_reduce_wide(std::span<const std::uint8_t, 64> wide);
// True for the canonical encoding of an element of the prime-order subgroup other than a small-order
// point.
bool is_group_element(const Point& p);
// The multiplications refuse (nullopt) a zero scalar, a point that is no group element and an
// identity result; addition and subtraction refuse bytes that are no curve point.
std::optional<Point> scalar_mult_base(const Scalar& s);
std::optional<Point> scalar_mult(const Scalar& s, const Point& p);
std::optional<Point> point_add(const Point& p, const Point& q);
std::optional<Point> point_sub(const Point& p, const Point& q);

// The operating system's secure random source; a failure of it aborts the process.
void random_bytes(std::span<std::uint8_t> out);

// Constant time in the contents; different lengths compare unequal at once (lengths are public).
bool equal_ct(ByteView a, ByteView b);
// Overwrites memory in a way the compiler cannot drop.
void wipe(std::span<std::uint8_t> data);

// A 32-byte key that is wiped when destroyed and when moved from.
class SecretKey {
 public:
  explicit SecretKey(const Key32& key) : key_(key) {}
  SecretKey(SecretKey&& other) noexcept : key_(other.key_) { wipe(other.key_); }
  SecretKey& operator=(SecretKey&& other) noexcept {
    if (this != &other) {
      key_ = other.key_;
      wipe(other.key_);
    }
    return *this;
  }
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { wipe(key_); }

  const Key32& get() const { return key_; }

 private:
  Key32 key_;
};

}  // namespace tervalo::proto::crypto
