#pragma once

// The device's long-lived Ed25519 key, the 9-digit device ID derived from it, the registration
// signature and the permanent-password verifier.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/crypto.hpp"

namespace tervalo::proto {

inline constexpr std::string_view IDENTITY_FILE_NAME = "identity.key";
inline constexpr std::uint32_t VERIFIER_ITERATIONS = 100000;
inline constexpr std::uint64_t DEVICE_ID_MODULUS = 900000000;
inline constexpr std::uint64_t DEVICE_ID_OFFSET = 100000000;

struct Identity {
  crypto::Key32 seed{};        // the Ed25519 secret seed, as stored in identity.key
  crypto::Key32 public_key{};

  ~Identity();  // wipes the seed
};

Identity identity_from_seed(const crypto::Key32& seed);

// Loads `folder`/identity.key, or creates it (and the folder) readable by the user alone when it does
// not exist. A file that exists but cannot be read, or is not exactly 32 bytes long, is left as it
// is and its error returned.
std::expected<Identity, std::string> load_or_create_identity(const std::filesystem::path& folder);

std::uint64_t device_id(const crypto::Key32& public_key);
// 123456789 -> "123 456 789".
std::string format_id(std::uint64_t id);
// Nine ASCII digits once spaces, hyphens and full stops are removed; anything else gives nullopt.
std::optional<std::uint64_t> parse_id(std::string_view text);

Bytes registration_message(crypto::ByteView challenge);
// The 64-byte Ed25519 signature of registration_message(challenge).
Bytes sign_registration(const Identity& identity, crypto::ByteView challenge);

// 64 lowercase hex digits: PBKDF2-HMAC-SHA256 of the password as typed, salted with the device ID.
std::string permanent_verifier(std::string_view password, std::uint64_t device_id);

}  // namespace tervalo::proto
