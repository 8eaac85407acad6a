/*
 * Plays both ends of the password key exchange in one process and checks the messages, the keys
 * and the refusals. A start call yields a secret state and a message to send; spake_finish takes
 * one side's state by move together with the other side's message, and gives a key or a
 * SpakeError. Where the start functions draw their own secrets, the tests can only compare results
 * with each other. The last test fixes both secrets, so that messages and keys can be compared
 * byte for byte with those of a separate Python script.
 */
#include "tervalo/proto/spake2.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "hex_util.hpp"
#include "tervalo/proto/deployment_constants.hpp"

namespace tervalo::proto {
namespace {

using testing::from_hex;

crypto::ByteView bytes(std::string_view s) { return crypto::text_bytes(s); }

struct Pair {
  // A default-constructed expected holds a value, not an error, so these mean nothing until
  // run_exchange has assigned both.
  std::expected<crypto::Key32, SpakeError> viewer_key, host_key;
  Bytes viewer_message, host_message;
};

// Crosses the messages: each state is finished with the message of the other side. Finishing uses
// up the state, so one start serves one finish. The results stay wrapped, so callers must check
// both before they dereference a key.
Pair run_exchange(std::string_view viewer_password, std::string_view host_password) {
  SpakeStart viewer = spake_start_viewer(bytes(viewer_password));
  SpakeStart host = spake_start_host(bytes(host_password));
  Pair out;
  out.viewer_message = viewer.message;
  out.host_message = host.message;
  out.viewer_key = spake_finish(std::move(viewer.state), host.message);
  out.host_key = spake_finish(std::move(host.state), viewer.message);
  return out;
}

TEST(Spake2, SamePasswordGivesTheSameKeyOnBothSides) {
  const std::string long_password(100, 'x');  // longer than an HMAC block
  for (std::string_view password : {std::string_view{}, std::string_view{"K7PQ2MZX"},
                                    std::string_view{long_password},
                                    std::string_view{"3f1c0d5e9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d"}}) {
    const Pair p = run_exchange(password, password);
    ASSERT_TRUE(p.viewer_key && p.host_key) << password;
    EXPECT_EQ(*p.viewer_key, *p.host_key) << password;
    ASSERT_EQ(p.viewer_message.size(), SPAKE_MESSAGE_LEN);
    ASSERT_EQ(p.host_message.size(), SPAKE_MESSAGE_LEN);
    // The first byte tells which side sent the message, and spake_finish relies on it to refuse
    // one from the wrong side.
    EXPECT_EQ(p.viewer_message[0], 'A');
    EXPECT_EQ(p.host_message[0], 'B');
  }
}

TEST(Spake2, DifferentPasswordsGiveDifferentKeys) {
  // Unequal passwords are not reported as an error: both finishes succeed and only the keys
  // differ, so a caller learns of the mismatch when the keys are used. The last pair shows that a
  // trailing space counts.
  for (auto [a, b] : {std::pair{"K7PQ2MZX", "K7PQ2MZY"}, std::pair{"", "x"}, std::pair{"secret", "secret "}}) {
    const Pair p = run_exchange(a, b);
    ASSERT_TRUE(p.viewer_key && p.host_key);
    EXPECT_NE(*p.viewer_key, *p.host_key) << a << " / " << b;
  }
}

TEST(Spake2, EachStartDrawsAFreshSecret) {
  // Side and password are the same in both starts, so only the secret can make the messages
  // differ.
  const SpakeStart first = spake_start_viewer(bytes("pw"));
  const SpakeStart second = spake_start_viewer(bytes("pw"));
  EXPECT_NE(first.message, second.message);
}

TEST(Spake2, FinishRefusesMalformedPeerMessages) {
  const SpakeStart host = spake_start_host(bytes("pw"));
  // It has 33 bytes, one letter and a 32-byte point, so the 32 and 34 byte cases below miss the
  // length by one on either side.
  const Bytes good = host.message;  // what a viewer expects: "B" then a point
  auto with_point = [](std::uint8_t letter, std::string_view point_hex) {
    Bytes m{letter};
    const Bytes point = from_hex(point_hex);
    m.insert(m.end(), point.begin(), point.end());
    return m;
  };
  // Base point plus a point of order 8: on the curve, outside the prime-order group.
  crypto::Scalar one{};
  one[0] = 1;
  const crypto::Point torsion =
      testing::array_from_hex<32>("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  // The sum keeps the part of order 8, so a check that the point lies on the curve would let it
  // through; only a check of the group itself refuses it.
  const std::optional<crypto::Point> mixed = crypto::point_add(*crypto::scalar_mult_base(one), torsion);
  ASSERT_TRUE(mixed);
  Bytes mixed_message{'B'};
  mixed_message.insert(mixed_message.end(), mixed->begin(), mixed->end());

  struct Case {
    const char* what;
    Bytes message;
    SpakeError error;
  };
  // Each case breaks one property and keeps the ones checked before it: the wrong letters come
  // with the right length and a good point, and the bad points with the right length and letter.
  // This way the expected error can have only one cause.
  const std::vector<Case> cases = {
      {"empty", {}, SpakeError::WrongLength},
      {"32 bytes", Bytes(good.begin(), good.end() - 1), SpakeError::WrongLength},
      {"34 bytes", [&] { Bytes m = good; m.push_back(0); return m; }(), SpakeError::WrongLength},
      {"own letter", [&] { Bytes m = good; m[0] = 'A'; return m; }(), SpakeError::BadSide},
      {"unknown letter", [&] { Bytes m = good; m[0] = 'C'; return m; }(), SpakeError::BadSide},
      {"not a curve point", with_point('B', "0200000000000000000000000000000000000000000000000000000000000000"),
       SpakeError::CorruptMessage},
      {"identity", with_point('B', "0100000000000000000000000000000000000000000000000000000000000000"),
       SpakeError::CorruptMessage},
      {"point of order 2", with_point('B', "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       SpakeError::CorruptMessage},
      {"outside the prime-order group", mixed_message, SpakeError::CorruptMessage},
  };
  for (const Case& c : cases) {
    // A new viewer for each case, since the finish consumes the state even when it fails.
    SpakeStart viewer = spake_start_viewer(bytes("pw"));
    const auto result = spake_finish(std::move(viewer.state), c.message);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // A host expects "A".
  SpakeStart other_host = spake_start_host(bytes("pw"));
  // The same bytes a viewer would accept: for a host only the letter is wrong, hence BadSide.
  const auto host_result = spake_finish(std::move(other_host.state), good);
  ASSERT_FALSE(host_result);
  EXPECT_EQ(host_result.error(), SpakeError::BadSide);

  EXPECT_EQ(spake_error_name(SpakeError::BadSide), "BadSide");
  EXPECT_EQ(spake_error_name(SpakeError::CorruptMessage), "CorruptMessage");
  EXPECT_EQ(spake_error_name(SpakeError::WrongLength), "WrongLength");
}

// Runs the independent Python computation; returns its JSON answer.
nlohmann::json python_reference(const Bytes& password, const crypto::Scalar& a, const crypto::Scalar& b) {
  // Password and scalars travel as hex, so no byte of theirs can upset the shell. The quotes keep
  // an empty password as an argument of its own, and the later ones stay in place.
  const std::string command = fmt::format("/usr/bin/python3 '{}' '{}' '{}' '{}' '{}' '{}'", TERVALO_PY_REFERENCE,
                                          to_hex(password), to_hex(a), to_hex(b), deployment::VIEWER_IDENTITY,
                                          deployment::HOST_IDENTITY);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  // A script that fails gives a null JSON value, and output that does not parse gives a discarded
  // one, as exceptions are off; the caller's is_object() check catches both.
  if (::pclose(pipe) != 0) return {};
  return nlohmann::json::parse(output, nullptr, false);
}

// Gives the same scalar for a label on every run. The 32-byte digest fills the first half of the
// wide input, the rest stays zero, and the reduction brings the result into the scalar range.
crypto::Scalar fixed_scalar(std::string_view label) {
  std::array<std::uint8_t, 64> wide{};
  const crypto::Digest h = crypto::sha256(bytes(label));
  std::copy(h.begin(), h.end(), wide.begin());
  return crypto::scalar_reduce_wide(wide);
}

TEST(Spake2, MatchesAnIndependentComputationOfTheSameFormulas) {
  const std::string long_password(100, 'q');
  for (std::string_view password : {std::string_view{}, std::string_view{"K7PQ2MZX"}, std::string_view{long_password}}) {
    // The prefixes give the two sides different secrets for one password.
    const crypto::Scalar a = fixed_scalar(fmt::format("a:{}", password));
    const crypto::Scalar b = fixed_scalar(fmt::format("b:{}", password));
    const Bytes pw(password.begin(), password.end());
    const nlohmann::json ref = python_reference(pw, a, b);
    ASSERT_TRUE(ref.is_object()) << "the reference script did not run";

    std::optional<SpakeStart> viewer = detail::spake_start_with_secret(Side::Viewer, pw, a);
    std::optional<SpakeStart> host = detail::spake_start_with_secret(Side::Host, pw, b);
    ASSERT_TRUE(viewer && host);
    EXPECT_EQ(to_hex(viewer->message), ref["message_a"]) << password;
    EXPECT_EQ(to_hex(host->message), ref["message_b"]) << password;
    const Bytes viewer_message = viewer->message;
    const auto viewer_key = spake_finish(std::move(viewer->state), host->message);
    const auto host_key = spake_finish(std::move(host->state), viewer_message);
    ASSERT_TRUE(viewer_key && host_key);
    // Both keys are compared with the reference, not just with each other: a mistake made alike on
    // both sides would still give equal keys.
    EXPECT_EQ(to_hex(*viewer_key), ref["key_a"]) << password;
    EXPECT_EQ(to_hex(*host_key), ref["key_b"]) << password;
  }
}

}  // namespace
}  // namespace tervalo::proto
