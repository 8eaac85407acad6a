/*
 * Derives a session's keys and its short comparison text from one shared key. An HMAC under a
 * fixed salt gives a root key, which expand_label turns into separate outputs by label and mode
 * name. The confirm functions then compute and check tags under the confirm keys.
 */
#include "tervalo/proto/key_schedule.hpp"

#include <fmt/format.h>

#include "tervalo/proto/deployment_constants.hpp"

namespace tervalo::proto {

SessionKeys::~SessionKeys() {
  crypto::wipe(viewer_key);
  crypto::wipe(host_key);
  crypto::wipe(viewer_confirm_key);
  crypto::wipe(host_confirm_key);
}

crypto::Digest expand_label(const crypto::Digest& prk, std::string_view mode_name, std::string_view label) {
  // The block number of HKDF-Expand; one block already fills a 32-byte key.
  static constexpr std::uint8_t first_block[1] = {0x01};
  return crypto::hmac_sha256(prk, {crypto::text_bytes(label), crypto::text_bytes(mode_name), first_block});
}

std::string sas_text(const crypto::Digest& sas_output) {
  std::uint32_t v = (std::uint32_t{sas_output[0]} << 24) | (std::uint32_t{sas_output[1]} << 16) |
                    (std::uint32_t{sas_output[2]} << 8) | std::uint32_t{sas_output[3]};
  // Keeps six digits: bytes 00 0F 42 45 are 1000005, which leaves 5 and prints as "000 005".
  v %= 1000000;
  return fmt::format("{:03} {:03}", v / 1000, v % 1000);
}

SessionKeys derive_session_keys(const crypto::Key32& shared_key, AuthKind mode) {
  namespace d = deployment;
  crypto::Digest prk = crypto::hmac_sha256(crypto::text_bytes(d::KEY_SCHEDULE_SALT), {shared_key});
  // The mode goes into every output, so the two sides get matching keys only when they agree on
  // it.
  const std::string_view name = d::mode_name(mode);
  crypto::Digest sas = expand_label(prk, name, d::SAS_LABEL);
  SessionKeys keys;
  keys.sas_text = sas_text(sas);
  keys.viewer_key = expand_label(prk, name, d::VIEWER_KEY_LABEL);
  keys.host_key = expand_label(prk, name, d::HOST_KEY_LABEL);
  keys.viewer_confirm_key = expand_label(prk, name, d::VIEWER_CONFIRM_LABEL);
  keys.host_confirm_key = expand_label(prk, name, d::HOST_CONFIRM_LABEL);
  crypto::wipe(prk);
  crypto::wipe(sas);
  return keys;
}

Bytes confirm_mac(const crypto::Key32& key, std::string_view text) {
  crypto::Digest tag = crypto::hmac_sha256(key, {crypto::text_bytes(text)});
  return Bytes(tag.begin(), tag.end());
}

bool check_confirm_mac(const crypto::Key32& key, std::string_view text, crypto::ByteView tag) {
  const crypto::Digest expected = crypto::hmac_sha256(key, {crypto::text_bytes(text)});
  if (tag.size() != expected.size()) return false;
  return crypto::equal_ct(expected, tag);
}

}  // namespace tervalo::proto
