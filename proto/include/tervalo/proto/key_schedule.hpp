#pragma once

// From the SPAKE2 shared key to the session's keys, its short authentication string and the
// key-confirmation tags.

#include <cstdint>
#include <string>
#include <string_view>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/crypto.hpp"
#include "tervalo/proto/handshake.hpp"

namespace tervalo::proto {

// Which end of a peer session this is: the viewer is SPAKE2 side A, the host side B.
enum class Side : std::uint8_t { Viewer, Host };

struct SessionKeys {
  std::string sas_text;                 // "ddd ddd"
  crypto::Key32 viewer_key{};           // viewer-to-host traffic
  crypto::Key32 host_key{};             // host-to-viewer traffic
  crypto::Key32 viewer_confirm_key{};
  crypto::Key32 host_confirm_key{};

  ~SessionKeys();  // wipes the keys
  bool operator==(const SessionKeys&) const = default;
};

SessionKeys derive_session_keys(const crypto::Key32& shared_key, AuthKind mode);

// HKDF-Expand of one 32-byte block with info = label, then mode name.
crypto::Digest expand_label(const crypto::Digest& prk, std::string_view mode_name, std::string_view label);

// The first 4 bytes, big-endian, modulo 10^6, as two groups of three digits.
std::string sas_text(const crypto::Digest& sas_output);

Bytes confirm_mac(const crypto::Key32& key, std::string_view text);
// Constant-time; a tag of any length other than 32 is refused.
bool check_confirm_mac(const crypto::Key32& key, std::string_view text, crypto::ByteView tag);

}  // namespace tervalo::proto
