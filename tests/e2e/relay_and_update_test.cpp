// The relay going away under a running session, and a self-update served by the relay.

#include <gtest/gtest.h>

#include <algorithm>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "e2e_world.hpp"
#include "tervalo/core/host_log.hpp"
#include "tervalo/proto/crypto.hpp"

namespace tervalo::e2e {
namespace {

namespace ve = core::viewer_event;
namespace he = core::host_event;
namespace crypto = proto::crypto;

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
  ASSERT_TRUE(w.restart_relay());
  auto online = w.host_events().take<he::Online>(10s);
  ASSERT_TRUE(online);
  EXPECT_EQ(online->id, w.host_id());
  // And it can be reached again.
  EXPECT_TRUE(w.connect(w.viewer_config(kOtp)).result);
}

class HostLogCapture {
 public:
  HostLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    sink_->set_pattern("%v");
    core::host_log()->sinks().push_back(sink_);
  }
  ~HostLogCapture() { std::erase(core::host_log()->sinks(), std::shared_ptr<spdlog::sinks::sink>(sink_)); }
  bool saw(const std::string& line) const {
    for (auto l : sink_->last_formatted()) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      if (l == line) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

struct Installer {
  proto::Bytes bytes = proto::Bytes(300000, 0x4d);
  proto::Bytes public_key, digest, signature;
  Installer() {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    crypto::Key32 seed;
    crypto::random_bytes(seed);
    const auto pk = crypto::ed25519_public_key(seed);
    public_key.assign(pk.begin(), pk.end());
    const auto d = crypto::sha256(bytes);
    digest.assign(d.begin(), d.end());
    const auto s = crypto::ed25519_sign(seed, d);
    signature.assign(s.begin(), s.end());
  }
  WorldOptions offered(proto::Bytes sha, proto::Bytes sig) const {
    WorldOptions o;
    o.build = 10;
    o.update_public_key = public_key;
    o.update = server::UpdateOffer{1, 11, std::make_shared<const proto::Bytes>(bytes), std::move(sha), std::move(sig)};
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
  EXPECT_EQ(std::filesystem::file_size(ready->path), installer.bytes.size());
  EXPECT_TRUE(log.saw("autoactualización descargada, íntegra y con firma válida archivo=" + ready->path.string()));
}

TEST(UpdateTest, DamagedOrWronglySignedInstallersAreRefusedWithTheirTexts) {
  const Installer installer;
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
    HostLogCapture log;
    World w(installer.offered(c.sha, c.sig));
    REQUIRE_WORLD(w);
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
      std::this_thread::sleep_for(100ms);
      seen = log.saw(c.line);
    }
    EXPECT_TRUE(seen) << c.name;
    EXPECT_FALSE(w.host_events().take<he::UpdateReady>(200ms)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(w.folder() / "actualizaciones" / "TERVALO-Remote-app-update.exe")) << c.name;
  }
}

}  // namespace
}  // namespace tervalo::e2e
