#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "state_snapshot.hpp"
#include "temp_folder.hpp"

#include "tervalo/app/host_values.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/testing/fresh_process.hpp"
#include "tervalo/testing/scoped_env.hpp"

namespace tervalo::app {
namespace {

proto::Identity fixed_identity() {
  // The seed is constant rather than random, so the identity does not vary between runs.
  proto::crypto::Key32 seed{};
  seed.fill(7);
  return proto::identity_from_seed(seed);
}

// The order of the members matters: host is given pool, and id is worked out from host's public
// key. The destructor body runs before members are destroyed, so the pool stops while host still
// exists.
struct SnapshotFixture : ::testing::Test {
  rt::BlockingPool pool{1};
  std::shared_ptr<core::HostShared> host = [this] {
    // rx ends with this lambda, so events the host might send have no reader; these tests look at
    // state alone.
    auto [tx, rx] = rt::unbounded_channel<core::HostEvent>();
    return std::make_shared<core::HostShared>(fixed_identity(), core::HostConfig{}, nullptr, std::move(tx), pool);
  }();
  std::uint64_t id = proto::device_id(host->identity().public_key);
  ~SnapshotFixture() override { pool.stop(); }

  std::unique_ptr<AppState> state_with(Settings settings) {
    // Nothing here saves, so the path need not exist.
    return std::make_unique<AppState>("/x/settings.json", "equipo-ñ", host, std::move(settings), "abcdefgh");
  }
};

TEST_F(SnapshotFixture, FirstSnapshotJsonGolden) {
  Settings s;
  s.server = " 10.1.2.3 ";
  s.access_key = "  clave  ";
  s.permanent_secret = std::string(64, 'f');
  s.allow.files = false;
  s.download_dir = "/srv/descargas";
  s.recent = {{100000000, "remoto", 1700000000}};
  auto state = state_with(s);
  const std::string json = write_state_snapshot(state_snapshot(*state)).dump();
  const std::string expected = fmt::format(
      R"({{"id":{},"id_formatted":"{}","otp":"abcdefgh",)"
      R"("status":{{"online":false,"connecting":true,"error":null}},)"
      R"("settings":{{"server":" 10.1.2.3 ","access_key":"  clave  ","has_permanent":true,)"
      R"("allow_approval":true,"allow_input":true,"allow_clipboard":true,"allow_files":false,)"
      R"("download_dir":"/srv/descargas/TERVALO Remote","custom_download_dir":true,"autostart":false,)"
      R"("quality":"equilibrada"}},)"
      R"("recent":[{{"id":100000000,"id_formatted":"100 000 000","name":"remoto","last":1700000000}}],)"
      R"("sessions":[],"version":"0.1.0","os":"Linux","hostname":"equipo-ñ"}})",
      id, proto::format_id(id));
  EXPECT_EQ(json, expected);
  EXPECT_EQ(json.find(std::string(64, 'f')), std::string::npos);
}

TEST_F(SnapshotFixture, StatusAndSessionsAsTheyStand) {
  Settings s;
  s.download_dir = "";
  auto state = state_with(s);
  *state->status.lock() = HostStatus{true, false, "sin red"};
  state->sessions.lock()->push_back({3, "técnico", "1.2.3.4", "contraseña de un solo uso", -1});
  state->sessions.lock()->push_back({4, "b", "", "aprobación", 1700000000});
  const auto snap = state_snapshot(*state);
  EXPECT_EQ(snap.settings["download_dir"], "TERVALO Remote");
  EXPECT_TRUE(snap.settings["custom_download_dir"]);
  EXPECT_FALSE(snap.settings["has_permanent"]);
  const auto json = write_state_snapshot(snap);
  EXPECT_EQ(json["status"].dump(), R"({"online":true,"connecting":false,"error":"sin red"})");
  EXPECT_EQ(json["sessions"].dump(),
            R"([{"session":3,"viewer":"técnico","from":"1.2.3.4","auth":"contraseña de un solo uso","started":-1},)"
            R"({"session":4,"viewer":"b","from":"","auth":"aprobación","started":1700000000}])");
}

// The user's downloads folder is looked up once per process: this runs in a process of its own.
TEST_F(SnapshotFixture, DefaultDownloadFolderIsInTheUsersDownloadsAndNotCustom) {
  if (!::tervalo::testing::in_fresh_process()) return;
  TempFolder root;
  const ::tervalo::testing::ScopedEnv home("HOME", (root.path() / "casa").string());
  const ::tervalo::testing::ScopedEnv config("XDG_CONFIG_HOME", (root.path() / "config").string());
  std::filesystem::create_directories(root.path() / "config");
  std::ofstream(root.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Bajadas\"\n";
  auto state = state_with(Settings{});
  const auto snap = state_snapshot(*state);
  EXPECT_FALSE(snap.settings["custom_download_dir"]);
  EXPECT_EQ(snap.settings["download_dir"], (root.path() / "casa" / "Bajadas" / "TERVALO Remote").string());
}

TEST(HostValues, ConfigFromSettings) {
  Settings s;
  s.server = "  srv:1 ";
  s.access_key = " \t ";
  s.permanent_secret = std::string(64, 'e');
  s.allow.approval = false;
  s.allow.clipboard = false;
  s.download_dir = "/d";
  const core::HostConfig c = build_host_config(s, "pc", "otp12345", "Linux");
  EXPECT_EQ(c.server, "  srv:1 ");
  EXPECT_EQ(c.access_key, std::nullopt);
  EXPECT_EQ(c.hostname, "pc");
  EXPECT_EQ(c.spare_text, "");
  EXPECT_EQ(c.os, "Linux");
  EXPECT_EQ(c.app_version, "0.1.0");
  EXPECT_EQ(c.otp, "otp12345");
  EXPECT_EQ(c.permanent_verifier, std::string(64, 'e'));
  EXPECT_EQ(c.download_dir, std::filesystem::path("/d/TERVALO Remote"));
  EXPECT_TRUE(c.update_public_key.empty());
  EXPECT_EQ(c.build, 10u);
  EXPECT_FALSE(c.allow.approval);
  EXPECT_TRUE(c.allow.input);
  EXPECT_FALSE(c.allow.clipboard);
  EXPECT_TRUE(c.allow.files);
  EXPECT_TRUE(c.is_app);
  EXPECT_EQ(c.fps, 20);
  EXPECT_EQ(c.jpeg_quality, 70);
  s.access_key = " k ";
  EXPECT_EQ(build_host_config(s, "pc", "o", "Linux").access_key, "k");
}

TEST(HostValues, UpdateKeyText) {
  EXPECT_TRUE(update_public_key().empty());
  // The text is hex in either case, with blanks around it dropped: "0aFf" gives the two bytes 0x0a
  // and 0xff.
  EXPECT_EQ(update_public_key(" 0aFf \n"), (proto::Bytes{0x0a, 0xff}));
  // An odd number of digits, or a character that is not a hex digit, gives an empty key instead of
  // an error or a partial one.
  EXPECT_TRUE(update_public_key("0aF").empty());
  EXPECT_TRUE(update_public_key("0g").empty());
}

// The name is set in a UTS namespace of one thread's own, so the rest of the process keeps the real one.
TEST(HostValues, ComputerNameIsTheSystemsNameAsUtf8) {
  struct Case {
    std::string_view set;
    std::string_view expected;
  };
  const Case cases[] = {{"equipo-ñ", "equipo-ñ"}, {"equipo\xff", "equipo\xEF\xBF\xBD"}};
  for (const Case& c : cases) {
    std::optional<std::string> name;
    std::thread([&] {
      if (::unshare(CLONE_NEWUTS) == 0 && ::sethostname(c.set.data(), c.set.size()) == 0) name = computer_name();
    }).join();
    if (!name) GTEST_SKIP() << "a host name of its own needs CAP_SYS_ADMIN";
    EXPECT_EQ(*name, c.expected);
  }
}

}  // namespace
}  // namespace tervalo::app
