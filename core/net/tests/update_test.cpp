/*
 * Follows an update from its first piece to the stored file: the UpdateDownload buffer alone, then
 * verify_and_store_update, then handle_update_message, which joins the two inside a HostShared.
 * The buffer takes pieces only between open() and the take() that ends the download, so a test
 * that expects a stored installer has to open it first. Outcomes are read from the return value,
 * the captured log lines, the folder and, for messages, the event queue.
 */
#include "tervalo/core/update.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>


#include "tervalo/core/host_shared.hpp"
#include "tervalo/core/host_log.hpp"
#include "tervalo/platform/memory_backend.hpp"
#include "tervalo/rt/runtime.hpp"
#include "tervalo/testing/log_capture.hpp"
#include "tervalo/testing/signed_installer.hpp"
#include "tervalo/rt/blocking.hpp"
#include "tervalo/proto/crypto.hpp"

namespace tervalo::core {
namespace {

namespace crypto = proto::crypto;
namespace fs = std::filesystem;

// What the update logger writes during one test, with each line's level.
struct LogCapture : tervalo::testing::LogCapture {
  // The pattern puts the level before the text, which is why expected lines start with "info " or
  // "warning ".
  LogCapture() : tervalo::testing::LogCapture(host_log(), "%l %v", spdlog::level::info) {}
};

// A large installer, so that it arrives in pieces.
struct Signed : tervalo::testing::SignedInstaller {
  Signed() : SignedInstaller(proto::Bytes(100000, 0x5a), 3) {}
};

// Returns a path at which nothing exists yet; some tests rely on that to show that nothing was
// stored. Call it only while a test is running, because current_test_info() is null otherwise.
// Fixture members may use it, since the fixture is built within its test.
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
  // take() hands over the pieces in order of arrival and closes the buffer.
  EXPECT_EQ(d.take(), (proto::Bytes{1, 2, 3, 1, 2, 3}));
  EXPECT_FALSE(d.take());  // a second end finds nothing
  // Opening again starts from nothing: the six bytes taken before do not come back.
  d.open();
  EXPECT_EQ(d.take(), proto::Bytes{});  // an end straight after the request: the empty installer
  EXPECT_TRUE(log.lines().empty());
}

TEST(UpdateDownloadTest, InstallerPastTheCapIsDropped) {
  LogCapture log;
  // The cap is 5 bytes here: five fit, and the sixth closes the buffer and drops what it held.
  UpdateDownload d(fresh_folder(), 5);
  d.open();
  d.append(proto::Bytes(5, 0));  // exactly the cap is allowed
  EXPECT_TRUE(d.is_open());
  d.append(proto::Bytes(1, 0));
  EXPECT_FALSE(d.is_open());
  d.append(proto::Bytes(1, 0));
  // Nothing is handed over, not even the five bytes that did fit.
  EXPECT_FALSE(d.take());
  // Only the append that crosses the cap logs; the one after it finds the buffer closed and is
  // dropped silently.
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0], "warning autoactualización descartada: el instalador supera el tamaño máximo");
}

TEST(UpdateVerifyTest, SignedInstallerIsStoredAndLogged) {
  LogCapture log;
  const Signed s;
  const fs::path folder = fresh_folder();
  // The false is the is_app flag of the target, which selects the service's file name.
  const auto stored = verify_and_store_update({s.public_key, false, folder}, s.installer, s.digest, s.signature);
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
  // The length stays 64, so the format check passes and the verification itself has to refuse it.
  bad_sig[10] ^= 1;
  const fs::path folder = fresh_folder();
  const struct {
    UpdateTarget target;
    proto::Bytes sha, sig;
    // The expected text without its level: the caller gets exactly this, and the log gets it after
    // "warning ".
    const char* line;
  } cases[] = {
      {{s.public_key, true, folder}, proto::Bytes(32, 0), s.signature,
       "autoactualización descartada: la comprobación de integridad (SHA-256) ha fallado"},
      {{{}, true, folder}, s.digest, s.signature, "autoactualización descartada: no hay clave pública de firma incrustada"},
      {{s.public_key, true, folder}, s.digest, proto::Bytes(63, 0), "autoactualización descartada: la firma no tiene el formato esperado"},
      {{s.public_key, true, folder}, s.digest, bad_sig,
       "autoactualización RECHAZADA: la firma no es válida (posible instalador manipulado)"},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so that the comparison below sees the lines of this row alone.
    LogCapture log;
    const auto stored = verify_and_store_update(c.target, s.installer, c.sha, c.sig);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), c.line);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("warning ") + c.line});
    // A refusal leaves not even an empty folder. The rows share one path, so a folder left by one
    // row would also fail those after it.
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST(UpdateVerifyTest, FolderThatCannotBeWrittenIsReported) {
  LogCapture log;
  const Signed s;
  const fs::path base = fresh_folder();
  fs::create_directories(base);
  // A regular file used as the parent makes it impossible to create the folder below it.
  std::ofstream(base / "file") << "x";
  const auto stored = verify_and_store_update({s.public_key, true, base / "file" / "sub"}, s.installer, s.digest, s.signature);
  ASSERT_FALSE(stored);
  // Only the start is fixed; what follows describes the error met on this system.
  EXPECT_TRUE(stored.error().starts_with("no se pudo guardar la autoactualización: ")) << stored.error();
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_EQ(log.lines()[0], "warning " + stored.error());
  fs::remove_all(base);
}

// The link's handling of the three update messages, with a real HostShared and its event queue.
class UpdateMessagesTest : public ::testing::Test {
 protected:
  UpdateMessagesTest() {
    crypto::Key32 seed;
    seed.fill(9);
    // The channel is made here because HostShared takes the sending end, while the test keeps the
    // receiving end to see what was reported. The receiver sits in an optional because it exists
    // only from this point on.
    auto [tx, rx] = rt::unbounded_channel<HostEvent>();
    events_.emplace(std::move(rx));
    HostConfig config;
    // Matches the key that signed the installer, so an update passes unless a test changes the
    // configuration.
    config.update_public_key = signed_.public_key;
    shared_ = std::make_unique<HostShared>(proto::identity_from_seed(seed), config,
                                           platform::make_memory_platform().platform, std::move(tx), blocking_);
  }
  ~UpdateMessagesTest() override { fs::remove_all(folder_); }

  // Runs the handler to its end, so its log lines and events can be checked right after the call.
  // The result tells whether the message was one of the update messages, not whether it had any
  // effect.
  bool handle(const proto::ServerMsg& msg) { return runtime_.block_on(handle_update_message(*shared_, download_, msg)); }
  // Empties the queue without waiting, so a second call returns only what was reported since the
  // first.
  std::vector<HostEvent> events() {
    std::vector<HostEvent> out;
    while (auto e = events_->try_recv()) out.push_back(std::move(*e));
    return out;
  }
  void chunks() {
    // The 100000 bytes go out as two pieces of 50000; the digest matches only if they are joined
    // in this order.
    const std::size_t half = signed_.installer.size() / 2;
    handle(proto::server::UpdateChunk{proto::Bytes(signed_.installer.begin(), signed_.installer.begin() + half)});
    handle(proto::server::UpdateChunk{proto::Bytes(signed_.installer.begin() + half, signed_.installer.end())});
  }
  proto::server::UpdateEnd end() const { return {signed_.digest, signed_.signature}; }

  // The order of these members matters. They are destroyed from last to first, so shared_ goes
  // before the pool and the runtime it works with, and download_ is built from folder_, which has
  // to come before it.
  rt::Runtime runtime_{1, 1};
  rt::BlockingPool blocking_{1};
  Signed signed_;
  fs::path folder_ = fresh_folder();
  UpdateDownload download_{folder_};
  std::optional<rt::Receiver<HostEvent>> events_;
  std::unique_ptr<HostShared> shared_;
};

TEST_F(UpdateMessagesTest, PiecesThenEndStoreTheInstallerAndReportIt) {
  LogCapture log;
  download_.open();
  chunks();
  // The file name follows is_app at verification time.
  shared_->update_config([](HostConfig& c) { c.is_app = false; });
  EXPECT_TRUE(handle(end()));
  const auto got = events();
  ASSERT_EQ(got.size(), 1U);
  const auto* ready = std::get_if<host_event::UpdateReady>(&got[0]);
  // get_if gives null for any other kind of event, so this has to stop the test before the pointer
  // is used.
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->path, folder_ / "TERVALO-Remote-servicio-update.exe");
  EXPECT_EQ(ready->kind, UpdateKind::Service);
  // The digest and signature travel with the path in the event.
  EXPECT_EQ(ready->sha256, signed_.digest);
  EXPECT_EQ(ready->signature, signed_.signature);
  EXPECT_EQ(fs::file_size(ready->path), signed_.installer.size());
  // A second end finds no buffer and does nothing.
  EXPECT_TRUE(handle(end()));
  EXPECT_TRUE(events().empty());
  // The single line is from the stored installer; the second end added none.
  EXPECT_EQ(log.lines().size(), 1U);
}

TEST_F(UpdateMessagesTest, MessagesWithoutARequestAreDroppedSilently) {
  LogCapture log;
  chunks();
  // True although nothing was done: the message is recognised and dropped. The Pong below gives
  // false because it is not an update message.
  EXPECT_TRUE(handle(end()));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(handle(proto::server::Pong{}));
}

TEST_F(UpdateMessagesTest, UnavailableDropsTheBufferAndAlwaysWarns) {
  LogCapture log;
  // No download is open here, and the warning is logged all the same; together with the later one
  // that makes the two lines expected at the end.
  EXPECT_TRUE(handle(proto::server::UpdateUnavailable{}));
  download_.open();
  chunks();
  EXPECT_TRUE(handle(proto::server::UpdateUnavailable{}));
  EXPECT_FALSE(download_.is_open());
  // The pieces were dropped with the buffer, so this end has nothing to verify and adds neither an
  // event nor a line.
  EXPECT_TRUE(handle(end()));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log.lines(), (std::vector<std::string>(2, "warning el servidor no tiene instalador para la autoactualización")));
}

TEST_F(UpdateMessagesTest, EmptyKeyRefusesAnIntactInstaller) {
  LogCapture log;
  // Changed after HostShared was built, so the refusal shows that the key is taken from the
  // current configuration.
  shared_->update_config([](HostConfig& c) { c.update_public_key.clear(); });
  download_.open();
  chunks();
  handle(end());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"warning autoactualización descartada: no hay clave pública de firma incrustada"});
}

}  // namespace
}  // namespace tervalo::core
