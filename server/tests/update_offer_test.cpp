/*
 * Checks how the relay offers an installer to registered hosts and how an offer is loaded from
 * files. A host learns the offered build from a LatestBuild message right after Registered; it may
 * then send RequestUpdate and gets UpdateChunk messages closed by an UpdateEnd with digest and
 * signature, or UpdateUnavailable. The fixture starts its relay only once the offer is known, with
 * a small chunk size that makes the chunk count predictable. The last test needs no relay and
 * calls load_update_offer on temporary files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "relay_fixture.hpp"
#include "tervalo/proto/crypto.hpp"
#include "tervalo/server/command_line.hpp"

namespace tervalo::server::testing {
namespace {

// Kind 1 is announced in the app field of LatestBuild and kind 0 in its service field, as the
// tests below expect.
UpdateOffer make_offer(std::size_t size, std::uint64_t build, std::uint8_t kind) {
  auto installer = std::make_shared<proto::Bytes>(size);
  if (size > 0) proto::crypto::random_bytes(*installer);  // the random source refuses an empty span
  UpdateOffer offer;
  offer.kind = kind;
  offer.build = build;
  const auto digest = proto::crypto::sha256(*installer);
  offer.sha256.assign(digest.begin(), digest.end());
  // Filler of signature length, not a real signature; the download test just checks that it
  // reaches the host unchanged.
  offer.signature.assign(64, 0x5a);
  offer.installer = installer;
  return offer;
}

class UpdateTest : public RelayTest {
 protected:
  // Keeps the base class from starting a relay without an offer. Tests here must call
  // host_with_offer or start before they use port.
  void SetUp() override {}
  std::unique_ptr<TestClient> host_with_offer(const UpdateOffer& offer) {
    auto config = test_config();
    config.update = offer;
    config.limits.update_chunk = 1000;
    start(config);
    // The LatestBuild message that follows registration is left unread, so callers have to receive
    // it before they look for other replies.
    auto host = std::make_unique<TestClient>(port);
    EXPECT_NE(as<proto::server::Registered>(register_host(*host, random_identity())), nullptr);
    return host;
  }
};

TEST_F(UpdateTest, RegisteredHostsLearnTheBuildAndCanDownloadTheInstaller) {
  const auto offer = make_offer(4500, 11, 1);
  auto host = host_with_offer(offer);
  auto latest = host->receive();
  ASSERT_NE(as<proto::server::LatestBuild>(latest), nullptr);
  EXPECT_EQ(as<proto::server::LatestBuild>(latest)->app, 11u);
  // The kind that is not on offer is reported as build 0.
  EXPECT_EQ(as<proto::server::LatestBuild>(latest)->service, 0u);

  host->send(proto::client::RequestUpdate{1});
  proto::Bytes received;
  int chunks = 0;
  for (;;) {
    auto msg = host->receive();
    ASSERT_TRUE(msg.has_value());
    if (const auto* chunk = as<proto::server::UpdateChunk>(msg)) {
      received.insert(received.end(), chunk->data.begin(), chunk->data.end());
      ++chunks;
      continue;
    }
    // Whatever is not a chunk must be the end marker, so an unexpected message fails the test
    // instead of being skipped.
    const auto* end = as<proto::server::UpdateEnd>(msg);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->sha256, offer.sha256);
    EXPECT_EQ(end->signature, offer.signature);
    break;
  }
  // 4500 bytes in chunks of 1000 make four full chunks and a last one of 500.
  EXPECT_EQ(chunks, 5);
  EXPECT_TRUE(received == *offer.installer);

  // One download per link; the link itself goes on.
  host->send(proto::client::RequestUpdate{1});
  EXPECT_NE(as<proto::server::UpdateUnavailable>(host->receive()), nullptr);
  host->send(proto::client::Ping{});
  EXPECT_NE(as<proto::server::Pong>(host->receive()), nullptr);
}

TEST_F(UpdateTest, AHeartbeatIsAnsweredInTheMiddleOfADownload) {
  // Far more than the socket buffers hold, so the download is still running when the Ping comes.
  const auto offer = make_offer(16 << 20, 11, 1);
  auto host = host_with_offer(offer);
  ASSERT_NE(as<proto::server::LatestBuild>(host->receive()), nullptr);
  host->send(proto::client::RequestUpdate{1});
  // Sent before a single chunk has been read, so the relay has to take in the Ping while it still
  // has most of 16,777,216 bytes to deliver.
  host->send(proto::client::Ping{});
  std::size_t received = 0;
  bool pong = false;
  for (;;) {
    auto msg = host->receive();
    ASSERT_TRUE(msg.has_value());
    if (const auto* chunk = as<proto::server::UpdateChunk>(msg)) {
      received += chunk->data.size();
    } else if (as<proto::server::Pong>(msg)) {
      pong = true;
      // Fewer bytes than the whole installer at this point prove that the Pong overtook the
      // remaining chunks. A Pong sent after UpdateEnd would leave the flag false, because the loop
      // stops there.
      EXPECT_LT(received, offer.installer->size());
    } else {
      ASSERT_NE(as<proto::server::UpdateEnd>(msg), nullptr);
      break;
    }
  }
  EXPECT_TRUE(pong);
  EXPECT_EQ(received, offer.installer->size());
}

TEST_F(UpdateTest, AnEmptyInstallerIsOnlyItsEnd) {
  const auto offer = make_offer(0, 3, 1);
  auto host = host_with_offer(offer);
  ASSERT_NE(as<proto::server::LatestBuild>(host->receive()), nullptr);
  host->send(proto::client::RequestUpdate{1});
  // The end must be the very next message, so an empty installer may not produce a chunk of length
  // zero.
  EXPECT_NE(as<proto::server::UpdateEnd>(host->receive()), nullptr);
}

TEST_F(UpdateTest, ARequestForTheOtherKindIsUnavailable) {
  const auto offer = make_offer(10, 7, 0);
  auto host = host_with_offer(offer);
  auto latest = host->receive();
  ASSERT_NE(as<proto::server::LatestBuild>(latest), nullptr);
  EXPECT_EQ(as<proto::server::LatestBuild>(latest)->service, 7u);
  EXPECT_EQ(as<proto::server::LatestBuild>(latest)->app, 0u);
  host->send(proto::client::RequestUpdate{1});
  EXPECT_NE(as<proto::server::UpdateUnavailable>(host->receive()), nullptr);
}

TEST_F(UpdateTest, WithoutAnOfferRequestsAreUnavailable) {
  // SetUp does nothing in this fixture, so the relay without an offer is started by hand. No
  // LatestBuild is expected, and the refusal is the first message after Registered.
  start();
  TestClient host(port);
  ASSERT_NE(as<proto::server::Registered>(register_host(host, random_identity())), nullptr);
  host.send(proto::client::RequestUpdate{1});
  EXPECT_NE(as<proto::server::UpdateUnavailable>(host.receive()), nullptr);
}

TEST(UpdateOfferFiles, TheSignatureIsRawOrHexAndTheDigestIsComputed) {
  const auto dir = unique_temp_dir("offer");
  const auto write = [&](const char* name, std::string_view content) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed on.
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  };
  const auto installer = write("setup.bin", "instalador");
  const std::string raw(64, '\x11');
  // 128 hex digits encode 64 bytes, so each "aa" pair becomes 0xaa. The line break at the end must
  // be tolerated.
  const std::string hex = std::string(128, 'a') + "\n";

  auto from_raw = load_update_offer(installer, write("raw.sig", raw), 12, 1);
  ASSERT_TRUE(from_raw.has_value()) << from_raw.error();
  EXPECT_EQ(from_raw->signature, proto::Bytes(64, 0x11));
  const auto digest = proto::crypto::sha256(proto::crypto::text_bytes("instalador"));
  EXPECT_EQ(from_raw->sha256, proto::Bytes(digest.begin(), digest.end()));

  auto from_hex = load_update_offer(installer, write("hex.sig", hex), 12, 1);
  ASSERT_TRUE(from_hex.has_value()) << from_hex.error();
  EXPECT_EQ(from_hex->signature, proto::Bytes(64, 0xaa));

  // 63 bytes fit neither the raw form nor the hex form. The next file has the hex length, but "g"
  // is not a hex digit.
  EXPECT_FALSE(load_update_offer(installer, write("short.sig", std::string(63, 'x')), 12, 1).has_value());
  EXPECT_FALSE(load_update_offer(installer, write("bad.sig", std::string(128, 'g')), 12, 1).has_value());
  // raw.sig was written above and loads correctly, so the missing installer is what makes this
  // call fail.
  EXPECT_FALSE(load_update_offer(dir / "missing", dir / "raw.sig", 12, 1).has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tervalo::server::testing
