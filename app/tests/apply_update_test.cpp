#include "apply_update.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app_fixture.hpp"
#include "running_pump.hpp"

#include "tervalo/app/app_log.hpp"
#include "tervalo/core/update.hpp"
#include "tervalo/testing/log_capture.hpp"
#include "tervalo/testing/signed_installer.hpp"

namespace tervalo::app::testing {
namespace {

namespace fs = std::filesystem;
namespace he = core::host_event;
using core::test_support::read_file;

// These begin with the level because the log capture below formats each line as level, then
// message.
constexpr const char* kWaiting = "info autoactualización lista; esperando a que no haya sesiones para aplicarla";
constexpr const char* kApplying = "info aplicando autoactualización de la app";

proto::Bytes bytes_of(const std::string& text) { return proto::Bytes(text.begin(), text.end()); }

// A test installer: a shell script that writes its arguments into a marker file, signed as a
// release is and stored where the engine keeps installers.
struct ApplyUpdateTest : AppFixture {
  // Gives the host the test signer's public key, without which no signature made here would
  // verify. The members, signed_ among them, are already built when this body runs.
  ApplyUpdateTest() {
    host->update_config([this](core::HostConfig& c) { c.update_public_key = signed_.public_key; });
    auto stored = core::store_update(folder.path() / "actualizaciones", core::update_file_name(true),
                                     signed_.installer);
    EXPECT_TRUE(stored) << stored.error();
    installer = *stored;
  }

  void feed(core::HostEvent event) { handle_host_event(*app, std::move(event)); }
  he::UpdateReady ready() const {
    return he::UpdateReady{installer, core::UpdateKind::App, signed_.digest, signed_.signature};
  }
  std::optional<PendingUpdate> pending() { return *state->pending_update.lock(); }
  // Once what the update posted to the UI thread has run.
  std::optional<int> exit_status() {
    ui.settle();
    std::lock_guard lock(ui.mutex);
    return ui.exit_status;
  }
  bool started() { return fs::exists(marker); }
  // How many of `lines` start with `prefix`.
  std::size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

  tervalo::testing::LogCapture log{app_log(), "%l %v", spdlog::level::info};
  // Both paths must be declared before signed_, whose script text is built from them during member
  // initialization.
  fs::path marker = folder.path() / "marca";
  fs::path session_file = folder.path() / "sesion";
  // Writes its process id and session id first, then its arguments.
  tervalo::testing::SignedInstaller signed_{bytes_of(
      "#!/bin/sh\n"
      "read -r pid comm state ppid group session rest < /proc/$$/stat\n"
      "echo \"$pid $session\" > '" + session_file.string() + "'\n"
      "printf '%s\\n' \"$@\" > '" + marker.string() + "'\n")};
  fs::path installer;
};

TEST_F(ApplyUpdateTest, StartsOnlyOnceTheLastSessionHasEndedAndNoViewerWindowIsOpen) {
  feed(he::SessionStarted{1, "ana", "f", proto::AuthKind::OneTimePassword});
  feed(he::SessionStarted{2, "luis", "f", proto::AuthKind::OneTimePassword});
  feed(ready());
  EXPECT_EQ(ui.events_named("update-ready").size(), 1U);
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->installer, installer);

  feed(he::SessionEnded{1, "fin"});
  // An entry without a session is enough, since the map only has to be non-empty.
  state->viewers.lock()->emplace(1, ViewerEntry{});
  feed(he::SessionEnded{2, "fin"});  // no host session left, but a viewer window is open
  state->viewers.lock()->clear();    // closing it alone starts nothing
  // One wait for the ready event with two sessions open, one for the end of session 1 while 2 goes
  // on, and one for the end of session 2 with the viewer open. Clearing the map adds none.
  EXPECT_EQ(count(log.lines(), kWaiting), 3U);
  EXPECT_TRUE(pending());
  EXPECT_FALSE(started());
  EXPECT_FALSE(exit_status());

  feed(he::SessionEnded{99, "desconocida"});  // even the end of an unknown session tries again
  EXPECT_TRUE(eventually([&] { return started(); }));
  // The shell creates the marker before printf fills it, so its content is waited for separately.
  // "/S" is the only argument.
  EXPECT_TRUE(eventually([&] { return read_file(marker) == "/S\n"; }));
  // The script takes both ids from /proc/$$/stat, where field 1 is the process and field 6 its
  // session. It writes them before the marker, so a complete marker means that this file is
  // complete too.
  std::istringstream ids(read_file(session_file));
  pid_t pid = 0;
  pid_t session = 0;
  ids >> pid >> session;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(session, pid);  // it leads a session of its own
  EXPECT_NE(session, ::getsid(0));
  EXPECT_EQ(exit_status(), 0);
  EXPECT_FALSE(pending());
  EXPECT_TRUE(log.line_starting(std::string(kApplying) + " archivo=" + installer.string()));
}

TEST_F(ApplyUpdateTest, AnInstallerTheEngineVerifiedStartsThroughThePumpWhenNobodyIsConnected) {
  RunningPump pump(runtime, *app, std::move(*host_events));
  // The engine gets the bytes and a folder of its own, so the copy stored by the constructor plays
  // no part. The update reaches the app as an event through the pump.
  core::verify_update(*host, signed_.installer, signed_.digest, signed_.signature, folder.path() / "otra");
  EXPECT_TRUE(eventually([&] { return exit_status().has_value(); }));
  EXPECT_EQ(exit_status(), 0);
  EXPECT_TRUE(eventually([&] { return read_file(marker) == "/S\n"; }));
}

TEST_F(ApplyUpdateTest, AnInstallerThatHasGoneIsForgottenSilently) {
  feed(he::SessionStarted{1, "ana", "f", proto::AuthKind::OneTimePassword});
  feed(ready());
  // Removed while session 1 holds the update back, so the attempt made when that session ends
  // finds no file.
  fs::remove(installer);
  feed(he::SessionEnded{1, "fin"});
  EXPECT_FALSE(pending());
  EXPECT_FALSE(exit_status());
  EXPECT_EQ(count(log.lines(), kApplying), 0U);
  EXPECT_EQ(count(log.lines(), "warning"), 0U);
}

TEST_F(ApplyUpdateTest, AnInstallerChangedSinceTheDownloadIsRefusedAndForgotten) {
  const std::string not_private =
      "warning autoactualización descartada: el instalador no es un archivo privado de este usuario";
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> change;
    std::string warning;
  };
  // The first case changes the bytes and fails on the digest. The others leave the bytes alone and
  // change only how the file can be reached or who may use it, so they must fail on the privacy
  // check.
  const std::vector<Case> cases = {
      {"other bytes", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n"; },
       "warning autoactualización descartada: la comprobación de integridad (SHA-256) ha fallado"},
      {"a link to a copy",
       [](const fs::path& p) {
         fs::rename(p, p.string() + ".copia");
         fs::create_symlink(p.string() + ".copia", p);
       },
       not_private},
      {"a second name", [](const fs::path& p) { fs::create_hard_link(p, p.string() + ".otro"); }, not_private},
      {"writable by others", [](const fs::path& p) { fs::permissions(p, fs::perms::all); }, not_private},
      {"folder open to others",
       [](const fs::path& p) { fs::permissions(p.parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                                    fs::perms::group_exec); },
       not_private},
  };
  for (const Case& c : cases) {
    // The whole folder goes, because a case can leave copies, extra links or open permissions that
    // would spoil the next one.
    fs::remove_all(installer.parent_path());
    ASSERT_TRUE(core::store_update(installer.parent_path(), installer.filename().string(), signed_.installer));
    c.change(installer);
    feed(ready());
    EXPECT_FALSE(pending()) << c.what;
    EXPECT_FALSE(exit_status()) << c.what;
    EXPECT_FALSE(started()) << c.what;
    // With no waiting time, the warning must already be in the log when feed returns.
    EXPECT_TRUE(log.line_starting(c.warning, std::chrono::milliseconds(0))) << c.what;
    EXPECT_EQ(count(log.lines(), kApplying), 0U) << c.what;
  }

  // The digest and signature of another release do not fit this file either.
  fs::remove_all(installer.parent_path());
  ASSERT_TRUE(core::store_update(installer.parent_path(), installer.filename().string(), signed_.installer));
  const tervalo::testing::SignedInstaller other(bytes_of("#!/bin/sh\nexit 0\n"));
  // Only the signature comes from the other release. The digest is this file's own, so the
  // integrity check passes and the signature check is the one that refuses.
  feed(he::UpdateReady{installer, core::UpdateKind::App, signed_.digest, other.signature});
  EXPECT_FALSE(pending());
  EXPECT_TRUE(log.line_starting(
      "warning autoactualización RECHAZADA: la firma no es válida (posible instalador manipulado)",
      std::chrono::milliseconds(0)));
  EXPECT_FALSE(exit_status());
}

TEST_F(ApplyUpdateTest, AStartTheSystemRefusesKeepsTheUpdatePendingForTheNextSessionEnd) {
  // Mode 0600 is still private and the bytes are unchanged, so the checks pass and only the start
  // itself fails.
  fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write);  // not executable
  feed(ready());
  EXPECT_TRUE(log.line_starting("warning no se pudo lanzar la autoactualización de la app: Permission denied",
                                std::chrono::milliseconds(0)));
  // Unlike a refused installer, one that could not be started stays pending, and the app keeps
  // running.
  EXPECT_TRUE(pending());
  EXPECT_FALSE(exit_status());

  fs::permissions(installer, fs::perms::owner_all);
  // Session 4 was never started; its end serves only to trigger another attempt, now that the file
  // is executable.
  feed(he::SessionEnded{4, "fin"});
  EXPECT_TRUE(eventually([&] { return read_file(marker) == "/S\n"; }));
  EXPECT_EQ(exit_status(), 0);
  EXPECT_FALSE(pending());
}

}  // namespace
}  // namespace tervalo::app::testing
