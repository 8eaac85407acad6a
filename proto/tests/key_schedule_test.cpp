/*
 * Checks the path from a password exchange to session keys, the short code people compare, and the
 * confirmation tags. Some tests run a full SPAKE2 exchange for both sides and compare what each
 * derives; others feed a fixed shared key straight into derive_session_keys, so that the outcome
 * does not depend on an exchange. The derivation is also rebuilt here from plain HKDF and HMAC
 * calls, which pins the salt, the labels and the order of the inputs. Both peers must compute the
 * same bytes, so a change that breaks these tests also breaks agreement with peers that lack it.
 */
#include "tervalo/proto/key_schedule.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hex_util.hpp"
#include "tervalo/proto/deployment_constants.hpp"
#include "tervalo/proto/spake2.hpp"

namespace tervalo::proto {
namespace {


// The loops below cover only what is listed here, so a new AuthKind has to be added by hand.
constexpr AuthKind ALL_MODES[] = {AuthKind::OneTimePassword, AuthKind::PermanentPassword, AuthKind::Approval};

// Each side's keys come from its own end of the exchange, so comparing the two members tests
// agreement rather than comparing a value with itself.
struct Sides {
  SessionKeys viewer, host;
};

// A whole exchange as the handshake runs it, up to the keys.
Sides handshake_keys(std::string_view viewer_password, std::string_view host_password, AuthKind mode) {
  SpakeStart viewer = spake_start_viewer(crypto::text_bytes(viewer_password));
  SpakeStart host = spake_start_host(crypto::text_bytes(host_password));
  // Copied out before viewer.state is moved from, so the host's finish does not read from a partly
  // moved-from object.
  const Bytes viewer_message = viewer.message;
  auto viewer_shared = spake_finish(std::move(viewer.state), host.message);
  auto host_shared = spake_finish(std::move(host.state), viewer_message);
  // Both finishes are expected to succeed even when the passwords differ. A mismatch shows only
  // later, in keys and tags that do not match.
  EXPECT_TRUE(viewer_shared && host_shared);
  return {derive_session_keys(*viewer_shared, mode), derive_session_keys(*host_shared, mode)};
}

// The code for people sits at index 0 and the four keys follow. Callers that compare only keys
// rely on this and start at index 1.
std::vector<std::string> outputs(const SessionKeys& k) {
  return {k.sas_text, to_hex(k.viewer_key), to_hex(k.host_key), to_hex(k.viewer_confirm_key),
          to_hex(k.host_confirm_key)};
}

TEST(KeySchedule, BothSidesAgreeInEveryMode) {
  for (AuthKind mode : ALL_MODES) {
    const std::string_view password = mode == AuthKind::Approval ? "" : "K7PQ2MZX";
    const Sides s = handshake_keys(password, password, mode);
    EXPECT_EQ(s.viewer, s.host);
    // Six digits and the space between the two groups, as in "042 007".
    EXPECT_EQ(s.viewer.sas_text.size(), 7u);
    // The four keys of one session are distinct.
    const std::vector<std::string> out = outputs(s.viewer);
    EXPECT_EQ(std::set<std::string>(out.begin() + 1, out.end()).size(), 4u);
  }
}

TEST(KeySchedule, EveryOutputDiffersAcrossModesAndPasswords) {
  crypto::Key32 shared{};
  // Gives 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so no byte wraps and all 32 differ.
  for (std::size_t i = 0; i < shared.size(); ++i) shared[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::vector<SessionKeys> variants;
  for (AuthKind mode : ALL_MODES) variants.push_back(derive_session_keys(shared, mode));
  // Another shared key, as a different password yields.
  crypto::Key32 other = shared;
  // Changes one bit of the last byte, 218 to 219, so a derivation that dropped the end of the
  // shared key would be caught.
  other[31] ^= 1;
  variants.push_back(derive_session_keys(other, AuthKind::OneTimePassword));

  // Four variants give six pairs. Three differ only in mode; the pair 0 and 3 has the same mode
  // and differs only in the shared key.
  for (std::size_t a = 0; a < variants.size(); ++a) {
    for (std::size_t b = a + 1; b < variants.size(); ++b) {
      const auto oa = outputs(variants[a]);
      const auto ob = outputs(variants[b]);
      // The six-digit code may collide by chance (one in a million); the keys may not.
      for (std::size_t i = 1; i < oa.size(); ++i) EXPECT_NE(oa[i], ob[i]) << a << " vs " << b << " output " << i;
    }
  }

  // And through a real exchange: different passwords do not give matching keys.
  const Sides wrong = handshake_keys("K7PQ2MZX", "K7PQ2MZY", AuthKind::OneTimePassword);
  EXPECT_NE(wrong.viewer.viewer_key, wrong.host.viewer_key);
  EXPECT_NE(wrong.viewer.host_confirm_key, wrong.host.host_confirm_key);
}

TEST(KeySchedule, OutputsAreHkdfWithLabelThenModeAsInfo) {
  crypto::Key32 shared{};
  shared[0] = 0x42;
  namespace d = deployment;
  for (AuthKind mode : ALL_MODES) {
    const SessionKeys keys = derive_session_keys(shared, mode);
    auto hkdf = [&](std::string_view label) {
      // The label and the mode name are joined with no separator, and that exact byte string is
      // the HKDF info.
      const std::string info = std::string(label) + std::string(d::mode_name(mode));
      return to_hex(crypto::hkdf_sha256(crypto::text_bytes(d::KEY_SCHEDULE_SALT), shared, crypto::text_bytes(info), 32));
    };
    EXPECT_EQ(to_hex(keys.viewer_key), hkdf(d::VIEWER_KEY_LABEL));
    EXPECT_EQ(to_hex(keys.host_key), hkdf(d::HOST_KEY_LABEL));
    EXPECT_EQ(to_hex(keys.viewer_confirm_key), hkdf(d::VIEWER_CONFIRM_LABEL));
    EXPECT_EQ(to_hex(keys.host_confirm_key), hkdf(d::HOST_CONFIRM_LABEL));
    const Bytes sas = crypto::hkdf_sha256(crypto::text_bytes(d::KEY_SCHEDULE_SALT), shared,
                                          crypto::text_bytes(std::string(d::SAS_LABEL) + std::string(d::mode_name(mode))), 32);
    // sas_text takes a Digest, so the 32 bytes of HKDF output are copied into one first.
    crypto::Digest sas_block;
    std::copy(sas.begin(), sas.end(), sas_block.begin());
    EXPECT_EQ(keys.sas_text, sas_text(sas_block));
  }
}

// The first four bytes are read as a big-endian number, reduced modulo 1,000,000, padded with
// zeros to six digits and split in the middle. So 1042007 gives "042 007", and the largest value,
// 4294967295, gives "967 295".
TEST(KeySchedule, SasTextFormatting) {
  struct Case {
    std::uint32_t v;
    const char* text;
  };
  const Case cases[] = {{42007, "042 007"},       {0, "000 000"},         {999999, "999 999"},
                        {1000000, "000 000"},     {1042007, "042 007"},   {4294967295u, "967 295"},
                        {7, "000 007"},           {123456, "123 456"}};
  for (const Case& c : cases) {
    crypto::Digest out{};
    // 42007 is 0x0000A417, so its bytes are 00 00 A4 17, highest first.
    out[0] = static_cast<std::uint8_t>(c.v >> 24);
    out[1] = static_cast<std::uint8_t>(c.v >> 16);
    out[2] = static_cast<std::uint8_t>(c.v >> 8);
    out[3] = static_cast<std::uint8_t>(c.v);
    out[4] = 0xff;  // bytes past the first four do not matter
    EXPECT_EQ(sas_text(out), c.text) << c.v;
  }
}

TEST(KeySchedule, ConfirmationTags) {
  const Sides s = handshake_keys("pw", "pw", AuthKind::OneTimePassword);
  // Each tag is made with the sender's own copy of its confirm key, and checked below with the
  // copy the other side derived.
  const Bytes viewer_tag = confirm_mac(s.viewer.viewer_confirm_key, deployment::VIEWER_CONFIRM_TEXT);
  const Bytes host_tag = confirm_mac(s.host.host_confirm_key, deployment::HOST_CONFIRM_TEXT);
  ASSERT_EQ(viewer_tag.size(), 32u);
  EXPECT_EQ(to_hex(viewer_tag), to_hex(crypto::hmac_sha256(s.viewer.viewer_confirm_key,
                                                           {crypto::text_bytes(deployment::VIEWER_CONFIRM_TEXT)})));

  EXPECT_TRUE(check_confirm_mac(s.host.viewer_confirm_key, deployment::VIEWER_CONFIRM_TEXT, viewer_tag));
  EXPECT_TRUE(check_confirm_mac(s.viewer.host_confirm_key, deployment::HOST_CONFIRM_TEXT, host_tag));
  // The viewer's tag never passes as the host's.
  EXPECT_FALSE(check_confirm_mac(s.viewer.host_confirm_key, deployment::HOST_CONFIRM_TEXT, viewer_tag));

  Bytes flipped = viewer_tag;
  // The top bit of the last byte is flipped, so a comparison that stopped early would miss it. The
  // other bad tags are 33, 31 and 0 bytes long, which must be refused as well.
  flipped[31] ^= 0x80;
  Bytes longer = viewer_tag;
  longer.push_back(0);
  const Bytes shorter(viewer_tag.begin(), viewer_tag.end() - 1);
  for (const Bytes& bad : {flipped, longer, shorter, Bytes{}}) {
    EXPECT_FALSE(check_confirm_mac(s.host.viewer_confirm_key, deployment::VIEWER_CONFIRM_TEXT, bad)) << bad.size();
  }

  // With a wrong password the tags do not verify.
  const Sides wrong = handshake_keys("pw", "pX", AuthKind::OneTimePassword);
  EXPECT_FALSE(check_confirm_mac(wrong.host.viewer_confirm_key, deployment::VIEWER_CONFIRM_TEXT,
                                 confirm_mac(wrong.viewer.viewer_confirm_key, deployment::VIEWER_CONFIRM_TEXT)));
}

}  // namespace
}  // namespace tervalo::proto
