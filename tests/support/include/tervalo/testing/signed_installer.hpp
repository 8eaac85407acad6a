#pragma once

// An installer signed as a release is: Ed25519 over its SHA-256 digest, with a key from a fixed seed.

#include <cstdint>
#include <utility>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/crypto.hpp"

namespace tervalo::testing {

struct SignedInstaller {
  explicit SignedInstaller(proto::Bytes bytes = {'M', 'Z', 0x90, 0x00, 0x03}, std::uint8_t seed_byte = 7)
      : installer(std::move(bytes)) {
    seed.fill(seed_byte);
    const auto key = proto::crypto::ed25519_public_key(seed);
    public_key.assign(key.begin(), key.end());
    const auto d = proto::crypto::sha256(installer);
    digest.assign(d.begin(), d.end());
    const auto s = proto::crypto::ed25519_sign(seed, d);
    signature.assign(s.begin(), s.end());
  }

  proto::Bytes installer;
  proto::crypto::Key32 seed{};
  proto::Bytes public_key;
  proto::Bytes digest;
  proto::Bytes signature;
};

}  // namespace tervalo::testing
