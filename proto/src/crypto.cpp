/*
 * Wraps libsodium, and OpenSSL for PBKDF2, behind fixed-size types. Functions that use libsodium
 * call ready() before the library, so callers need no setup step. A broken library or a size the
 * caller got wrong ends the process through panic(), while input that may be bad, such as a
 * signature, tag or point, gives false or nullopt. HKDF is built on hmac_sha256, and
 * aead_seal_gathered puts the cipher and authenticator together from stream and Poly1305 calls.
 * Temporary secrets are cleared with wipe() or sodium_memzero.
 */
#include "tervalo/proto/crypto.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tervalo::proto::crypto {

namespace {

[[noreturn]] void panic(const char* what) {
  std::fprintf(stderr, "Error: %s\n", what);
  std::abort();
}

// sodium_init is thread-safe and idempotent; the static makes it run once without taking its lock
// on every call.
void ready() {
  // sodium_init returns 1 when the library was already initialised and 0 the first time, so only a
  // negative result is a failure.
  static const bool ok = sodium_init() >= 0;
  if (!ok) panic("libsodium could not be initialised");
}

// libsodium declares some buffer pointers non-null even when their length is zero.
template <class Byte>
Byte* nonnull(Byte* p) {
  // Shared by all calls for one Byte type; that is sound only while the length passed along is
  // zero, so that nothing reads or writes it.
  static Byte dummy{};
  return p != nullptr ? p : &dummy;
}

}  // namespace

// The view borrows the characters without copying, so the text must outlive it.
ByteView text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Digest sha256(ByteView data) {
  ready();
  Digest out;
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
  ready();
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, nonnull(key.data()), key.size());
  // Parts are hashed as one run of bytes with no separators: {"ab", "c"} and {"a", "bc"} give the
  // same tag. Callers that need the boundaries to count must make them unambiguous themselves.
  for (ByteView part : parts)
    if (!part.empty()) crypto_auth_hmacsha256_update(&st, part.data(), part.size());
  Digest out;
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

Bytes hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::size_t length) {
  // HKDF numbers its blocks with one byte, so 255 blocks of 32 bytes (8160) are the limit. At
  // exactly 8160 the counter wraps to 0 after the last block, but the loop has already reached its
  // length.
  if (length > 255 * 32) panic("HKDF output too long");
  Digest prk = hmac_sha256(salt, {ikm});
  Bytes okm;
  // Reserving the full length keeps the vector from reallocating and leaving copies of key
  // material in freed memory.
  okm.reserve(length);
  Digest block{};
  std::size_t block_len = 0;
  for (std::uint8_t i = 1; okm.size() < length; ++i) {
    const std::uint8_t counter[1] = {i};
    // Each block covers the one before it, the info and the counter. The first round has no
    // previous block, so block_len is still 0 and that part is empty.
    block = hmac_sha256(prk, {ByteView(block.data(), block_len), info, counter});
    block_len = block.size();
    // The last block is cut to fit: for length 40 the first round takes 32 bytes and the second 8.
    std::size_t take = std::min(block.size(), length - okm.size());
    okm.insert(okm.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
  }
  wipe(prk);
  wipe(block);
  return okm;
}

// Fills the whole of `out`, whose size sets the derived length. OpenSSL takes the sizes and the
// iteration count as int, so they must fit one.
void pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint32_t iterations, std::span<std::uint8_t> out) {
  // OpenSSL takes a char pointer; an empty password still needs a valid one.
  static const char empty = 0;
  const char* pw = password.empty() ? &empty : reinterpret_cast<const char*>(password.data());
  if (PKCS5_PBKDF2_HMAC(pw, static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
    panic("PBKDF2 failed");
  }
}

Key32 ed25519_public_key(const Key32& seed) {
  ready();
  Key32 pk;
  // libsodium's 64-byte secret key contains the seed itself, which is why it is wiped although
  // only the public key is wanted.
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  wipe(sk);
  return pk;
}

Ed25519Signature ed25519_sign(const Key32& seed, ByteView message) {
  ready();
  Key32 pk;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  Ed25519Signature sig;
  int rc = crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
  // Wiped before the result is checked, so the expanded key is gone on the panic path too.
  wipe(sk);
  if (rc != 0) panic("signature operation failed");
  return sig;
}

bool ed25519_verify(const Key32& public_key, ByteView message, ByteView signature) {
  ready();
  // libsodium gets only a pointer and reads 64 bytes from it, so the length has to be checked
  // first.
  if (signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

AeadTag aead_seal_in_place(const Key32& key, const AeadNonce& nonce, std::span<std::uint8_t> data, ByteView aad) {
  ready();
  AeadTag tag;
  // Input and output are the same buffer; the ciphertext has the plaintext's length and the tag is
  // returned apart from it. A nonce must not be used twice with the same key.
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(nonnull(data.data()), tag.data(), nullptr, data.data(), data.size(),
                                                     aad.data(), aad.size(), nullptr, nonce.data(), key.data());
  return tag;
}

namespace {

constexpr std::size_t CHACHA_BLOCK_LEN = 64;

// The keystream of RFC 8439 applied to `in`, written to `out`, from byte `at` of the plaintext on
// (its keystream begins at block 1; block 0 keys the authenticator). Either `at` starts a block or
// `in` ends within that block.
void cipher_at(const Key32& key, const AeadNonce& nonce, std::size_t at, ByteView in, std::uint8_t* out) {
  // For `at` = 100 the block is 1 + 100 / 64 = 2 and 36 bytes of its keystream are skipped.
  const auto block = static_cast<std::uint32_t>(1 + at / CHACHA_BLOCK_LEN);
  const std::size_t skip = at % CHACHA_BLOCK_LEN;
  if (skip == 0) {
    crypto_stream_chacha20_ietf_xor_ic(out, in.data(), in.size(), nonce.data(), block, key.data());
    return;
  }
  std::array<std::uint8_t, CHACHA_BLOCK_LEN> stream{};
  // XOR over zeros yields the bare keystream, from which the bytes after `skip` are then used.
  crypto_stream_chacha20_ietf_xor_ic(stream.data(), stream.data(), stream.size(), nonce.data(), block, key.data());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] ^ stream[skip + i];
  wipe(stream);
}

}  // namespace

AeadTag aead_seal_gathered(const Key32& key, const AeadNonce& nonce, std::span<const ByteView> pieces,
                           std::span<std::uint8_t> out) {
  ready();
  // As RFC 8439 composes it: the authenticator's key is keystream block 0, and it reads the
  // ciphertext, its padding to 16 bytes and the two lengths (no associated data here).
  std::array<std::uint8_t, CHACHA_BLOCK_LEN> block0{};
  // This call starts at block counter 0. Poly1305 takes the first 32 bytes of the block as its
  // key.
  crypto_stream_chacha20_ietf(block0.data(), block0.size(), nonce.data(), key.data());
  crypto_onetimeauth_poly1305_state mac;
  crypto_onetimeauth_poly1305_init(&mac, block0.data());
  wipe(block0);
  std::size_t at = 0;
  for (ByteView piece : pieces) {
    while (!piece.empty()) {
      // A piece that starts inside a block finishes that block first.
      const std::size_t skip = at % CHACHA_BLOCK_LEN;
      // With pieces of 10 and 100 bytes, the first is taken whole, the second gives 54 bytes to
      // finish the block at 64, and its other 46 start block 2. The result is the same as for one
      // joined piece.
      const std::size_t take = skip != 0 ? std::min(piece.size(), CHACHA_BLOCK_LEN - skip) : piece.size();
      // Checked before the write, so an output that is too short is never overrun.
      if (at + take > out.size()) panic("sealing output too small");
      cipher_at(key, nonce, at, piece.first(take), out.data() + at);
      // The authenticator reads ciphertext, so this must come after cipher_at has written these
      // bytes.
      crypto_onetimeauth_poly1305_update(&mac, out.data() + at, take);
      piece = piece.subspan(take);
      at += take;
    }
  }
  if (at != out.size()) panic("sealing output of another size");
  static constexpr std::uint8_t zeros[16] = {};
  // The outer modulo gives no padding for a full block: 110 bytes need 2 zeros, 112 need none.
  crypto_onetimeauth_poly1305_update(&mac, zeros, (16 - at % 16) % 16);
  std::array<std::uint8_t, 16> lengths{};
  // Two little-endian 64-bit lengths: the first eight bytes stay zero for the absent associated
  // data, the last eight hold the ciphertext length.
  for (std::size_t i = 0; i < 8; ++i) lengths[8 + i] = static_cast<std::uint8_t>(std::uint64_t{at} >> (8 * i));
  crypto_onetimeauth_poly1305_update(&mac, lengths.data(), lengths.size());
  AeadTag tag;
  crypto_onetimeauth_poly1305_final(&mac, tag.data());
  sodium_memzero(&mac, sizeof mac);
  return tag;
}

bool aead_open_in_place(const Key32& key, const AeadNonce& nonce, std::span<std::uint8_t> data, const AeadTag& tag,
                        ByteView aad) {
  ready();
  // The tag is checked before decryption. After false, `data` must not be used as plaintext.
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(data.data(), nullptr, nonnull(data.data()), data.size(),
                                                            tag.data(), aad.data(), aad.size(), nonce.data(),
                                                            key.data()) == 0;
}

// Reduces a 512-bit number modulo the group order. Starting from 64 bytes rather than 32 keeps the
// bias of the result negligible for random input.
Scalar scalar_reduce_wide(std::span<const std::uint8_t, 64> wide) {
  ready();
  // libsodium takes a non-const pointer but does not write through it.
  std::array<std::uint8_t, 64> copy;
  std::copy(wide.begin(), wide.end(), copy.begin());
  Scalar out;
  crypto_core_ed25519_scalar_reduce(out.data(), copy.data());
  wipe(copy);
  return out;
}

bool is_group_element(const Point& p) {
  ready();
  // Stricter than lying on the curve: libsodium also refuses points of small order and points
  // outside the main subgroup.
  return crypto_core_ed25519_is_valid_point(p.data()) == 1;
}

// The scalar is used without clamping, so arithmetic modulo the group order carries over to
// points. nullopt for a zero scalar.
std::optional<Point> scalar_mult_base(const Scalar& s) {
  ready();
  Point out;
  if (crypto_scalarmult_ed25519_base_noclamp(out.data(), s.data()) != 0) return std::nullopt;
  return out;
}

// nullopt when `p` is not an acceptable point or the product is the identity.
std::optional<Point> scalar_mult(const Scalar& s, const Point& p) {
  ready();
  Point out;
  if (crypto_scalarmult_ed25519_noclamp(out.data(), s.data(), p.data()) != 0) return std::nullopt;
  return out;
}

// nullopt when either encoding is not a point on the curve; membership of the main subgroup is
// left to is_group_element.
std::optional<Point> point_add(const Point& p, const Point& q) {
  ready();
  Point out;
  if (crypto_core_ed25519_add(out.data(), p.data(), q.data()) != 0) return std::nullopt;
  return out;
}

std::optional<Point> point_sub(const Point& p, const Point& q) {
  ready();
  Point out;
  if (crypto_core_ed25519_sub(out.data(), p.data(), q.data()) != 0) return std::nullopt;
  return out;
}

void random_bytes(std::span<std::uint8_t> out) {
  ready();
  randombytes_buf(out.data(), out.size());
}

bool equal_ct(ByteView a, ByteView b) {
  // Lengths are treated as public and compared first; only the contents are compared in constant
  // time.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  ready();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// sodium_memzero is not removed by the optimiser, as a plain memset before the end of a lifetime
// could be.
void wipe(std::span<std::uint8_t> data) {
  if (!data.empty()) sodium_memzero(data.data(), data.size());
}

}  // namespace tervalo::proto::crypto
