#include "tervalo/core/update.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "tervalo/core/update_log.hpp"
#include "tervalo/proto/crypto.hpp"

namespace tervalo::core {
namespace {

namespace crypto = proto::crypto;
namespace fs = std::filesystem;

// Collects what the update logger writes during one test.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%l %v");
    update_log()->sinks().push_back(sink_);
    update_log()->set_level(spdlog::level::info);
  }
  ~LogCapture() {
    auto& sinks = update_log()->sinks();
    std::erase(sinks, sink_);
  }
  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

struct Signed {
  proto::Bytes installer = proto::Bytes(100000, 0x5a);
  proto::Bytes key, digest, signature;
  Signed() {
    crypto::Key32 seed;
    seed.fill(3);
    const auto pk = crypto::ed25519_public_key(seed);
    key.assign(pk.begin(), pk.end());
    const auto d = crypto::sha256(installer);
    digest.assign(d.begin(), d.end());
    const auto s = crypto::ed25519_sign(seed, d);
    signature.assign(s.begin(), s.end());
  }
};

fs::path fresh_folder() {
  const fs::path p = fs::temp_directory_path() /
                     ("tervalo-update-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(p);
  return p;
}

TEST(UpdateDownloadTest, PiecesAreKeptOnlyWhileOpen) {
  LogCapture log;
  UpdateDownload d;
  const proto::Bytes piece{1, 2, 3};
  d.append(piece);  // before any request: dropped
  EXPECT_FALSE(d.take());
  d.open();
  d.append(piece);
  d.append(piece);
  EXPECT_EQ(d.take(), (proto::Bytes{1, 2, 3, 1, 2, 3}));
  EXPECT_FALSE(d.take());  // a second end finds nothing
  d.open();
  EXPECT_EQ(d.take(), proto::Bytes{});  // an end straight after the request: the empty installer
  EXPECT_TRUE(log.lines().empty());
}

TEST(UpdateDownloadTest, InstallerPastTheCapIsDropped) {
  LogCapture log;
  UpdateDownload d(5);
  d.open();
  d.append(proto::Bytes(5, 0));  // exactly the cap is allowed
  EXPECT_TRUE(d.is_open());
  d.append(proto::Bytes(1, 0));
  EXPECT_FALSE(d.is_open());
  d.append(proto::Bytes(1, 0));
  EXPECT_FALSE(d.take());
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0], "warning autoactualización descartada: el instalador supera el tamaño máximo");
}

TEST(UpdateVerifyTest, SignedInstallerIsStoredAndLogged) {
  LogCapture log;
  const Signed s;
  const fs::path folder = fresh_folder();
  const auto stored = verify_and_store_update({s.key, false, folder}, s.installer, s.digest, s.signature);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, folder / "TERVALO-Remote-servicio-update.exe");
  EXPECT_EQ(fs::file_size(*stored), s.installer.size());
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0], "info autoactualización descargada, íntegra y con firma válida archivo=" + stored->string());
  fs::remove_all(folder);
}

TEST(UpdateVerifyTest, RefusalsAreLoggedAndStoreNothing) {
  const Signed s;
  proto::Bytes bad_sig = s.signature;
  bad_sig[10] ^= 1;
  const fs::path folder = fresh_folder();
  const struct {
    UpdateTarget target;
    proto::Bytes sha, sig;
    const char* line;
  } cases[] = {
      {{s.key, true, folder}, proto::Bytes(32, 0), s.signature,
       "autoactualización descartada: la comprobación de integridad (SHA-256) ha fallado"},
      {{{}, true, folder}, s.digest, s.signature, "autoactualización descartada: no hay clave pública de firma incrustada"},
      {{s.key, true, folder}, s.digest, proto::Bytes(63, 0), "autoactualización descartada: la firma no tiene el formato esperado"},
      {{s.key, true, folder}, s.digest, bad_sig,
       "autoactualización RECHAZADA: la firma no es válida (posible instalador manipulado)"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const auto stored = verify_and_store_update(c.target, s.installer, c.sha, c.sig);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), c.line);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("warning ") + c.line});
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST(UpdateVerifyTest, FolderThatCannotBeWrittenIsReported) {
  LogCapture log;
  const Signed s;
  const fs::path base = fresh_folder();
  fs::create_directories(base);
  std::ofstream(base / "file") << "x";
  const auto stored = verify_and_store_update({s.key, true, base / "file" / "sub"}, s.installer, s.digest, s.signature);
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("no se pudo guardar la autoactualización: ")) << stored.error();
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0], "warning " + stored.error());
  fs::remove_all(base);
}

}  // namespace
}  // namespace tervalo::core
