// The relay going away under a running session, and a self-update served by the relay.

#include <gtest/gtest.h>

#include <algorithm>


#include "e2e_world.hpp"
#include "tervalo/core/host_log.hpp"
#include "tervalo/testing/log_capture.hpp"
#include "tervalo/testing/signed_installer.hpp"

namespace tervalo::e2e {
namespace {

namespace ve = core::viewer_event;
namespace he = core::host_event;

TEST(RelayLossTest, ViewerLearnsOfTheLossAndTheHostComesBackOnline) {
  World w;
  REQUIRE_WORLD(w);
  auto v = w.connect(w.viewer_config(kOtp));
  ASSERT_TRUE(v.result) << v.result.error().display();
  ASSERT_TRUE(w.host_events().take<he::SessionStarted>(5s));
  w.stop_relay();
  auto closed = v.events->take<ve::Closed>(10s);
  ASSERT_TRUE(closed);
  // Closing the relayed sockets reaches the viewer as the end of its stream; a reset as a lost one.
  EXPECT_TRUE(closed->reason == "El equipo remoto ha cerrado la conexión" || closed->reason.starts_with("Conexión perdida ("))
      << closed->reason;
  ASSERT_TRUE(w.host_events().take<he::Offline>(10s));
  // The relay returns only after the host has reported Offline, so the loss has certainly been
  // noticed and the test covers a real recovery.
  ASSERT_TRUE(w.restart_relay());
  auto online = w.host_events().take<he::Online>(10s);
  ASSERT_TRUE(online);
  // The host must come back under the id it had before the loss.
  EXPECT_EQ(online->id, w.host_id());
  // And it can be reached again.
  EXPECT_TRUE(w.connect(w.viewer_config(kOtp)).result);
}

// Declare it before the World in a test: it then captures from the host's first lines and, being
// destroyed in reverse order, outlives the World that writes to the log.
struct HostLogCapture : tervalo::testing::LogCapture {
  HostLogCapture() : tervalo::testing::LogCapture(core::host_log()) {}
};

// The cast keeps the low 8 bits: index 19 gives 247 and index 20 gives 4 (260 - 256). As 13 is
// odd, all 256 values occur before the pattern repeats.
proto::Bytes patterned_bytes(std::size_t size) {
  proto::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  return bytes;
}

// Signs its bytes once, on construction. The digest and signature are parameters of offered, so a
// test can damage either one while the installer and public key stay right. The offered 11 is
// above the world's build of 10. The bytes are copied into the shared pointer, so the options do
// not depend on this object's lifetime.
struct Installer : tervalo::testing::SignedInstaller {
  Installer() : SignedInstaller(patterned_bytes(300000), 9) {}
  WorldOptions offered(proto::Bytes sha, proto::Bytes sig) const {
    WorldOptions o;
    o.build = 10;
    o.update_public_key = public_key;
    o.update = server::UpdateOffer{1, 11, std::make_shared<const proto::Bytes>(installer), std::move(sha), std::move(sig)};
    return o;
  }
};

TEST(UpdateTest, SignedInstallerIsDownloadedVerifiedAndStored) {
  const Installer installer;
  HostLogCapture log;
  World w(installer.offered(installer.digest, installer.signature));
  REQUIRE_WORLD(w);
  auto ready = w.host_events().take<he::UpdateReady>(20s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->kind, core::UpdateKind::App);
  EXPECT_EQ(ready->path, w.folder() / "actualizaciones" / "TERVALO-Remote-app-update.exe");
  EXPECT_EQ(std::filesystem::file_size(ready->path), installer.installer.size());
  const std::string stored_line = "autoactualización descargada, íntegra y con firma válida archivo=" + ready->path.string();
  // The line is looked up by its start and then compared whole, which also proves that nothing
  // follows the path.
  EXPECT_EQ(log.line_starting(stored_line), stored_line);
}

TEST(UpdateTest, DamagedOrWronglySignedInstallersAreRefusedWithTheirTexts) {
  const Installer installer;
  // One flipped bit is enough. Each case damages only the signature or only the digest and keeps
  // the other valid, so the logged text shows which check refused the installer.
  proto::Bytes bad_sig = installer.signature;
  bad_sig[0] ^= 0x01;
  proto::Bytes bad_digest = installer.digest;
  bad_digest[5] ^= 0x80;
  const struct {
    const char* name;
    proto::Bytes sha, sig;
    const char* line;
  } cases[] = {
      {"signature", installer.digest, bad_sig,
       "autoactualización RECHAZADA: la firma no es válida (posible instalador manipulado)"},
      {"digest", bad_digest, installer.signature,
       "autoactualización descartada: la comprobación de integridad (SHA-256) ha fallado"},
  };
  for (const auto& c : cases) {
    // The capture is new for each case, so a line logged in the first cannot satisfy the second.
    HostLogCapture log;
    World w(installer.offered(c.sha, c.sig));
    REQUIRE_WORLD(w);
    // Waiting for the refusal comes first: checked any earlier, the missing event and file below
    // would prove nothing, as the download might still be running. Once it is logged, 200 ms is
    // enough to look for a stray event.
    EXPECT_EQ(log.line_starting(c.line, 10s), std::optional<std::string>(c.line)) << c.name;
    EXPECT_FALSE(w.host_events().take<he::UpdateReady>(200ms)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(w.folder() / "actualizaciones" / "TERVALO-Remote-app-update.exe")) << c.name;
  }
}

}  // namespace
}  // namespace tervalo::e2e
