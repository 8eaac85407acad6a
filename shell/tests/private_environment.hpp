#pragma once

// Test surroundings of their own: XDG folders in a fresh temporary folder, and one dbus-daemon
// per test process (GDBus keeps its session connection for the whole process).

#include <gio/gio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "tervalo/testing/scoped_env.hpp"
#include "tervalo/testing/session_bus.hpp"

namespace tervalo::shell::testing {

// The variables name the folders for as long as it lives.
class PrivateXdg {
 public:
  PrivateXdg()
      : root_(made_root()),
        config_home_("XDG_CONFIG_HOME", (root_ / "config").string()),
        data_home_("XDG_DATA_HOME", (root_ / "data").string()),
        runtime_dir_("XDG_RUNTIME_DIR", (root_ / "runtime").string()),
        home_("HOME", (root_ / "home").string()) {
    for (const char* sub : {"config", "data", "runtime", "home"}) std::filesystem::create_directory(root_ / sub);
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  }
  ~PrivateXdg() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  PrivateXdg(const PrivateXdg&) = delete;
  PrivateXdg& operator=(const PrivateXdg&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path runtime() const { return root_ / "runtime"; }

 private:
  static std::filesystem::path made_root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "shell-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return pattern;
  }

  std::filesystem::path root_;
  ::tervalo::testing::ScopedEnv config_home_, data_home_, runtime_dir_, home_;
};

// Empty system data and config folders: GIO sees only the handlers a test writes itself.
struct NoSystemHandlers {
  explicit NoSystemHandlers(const PrivateXdg& xdg)
      : data_dirs("XDG_DATA_DIRS", (xdg.root() / "no-system-data").string()),
        config_dirs("XDG_CONFIG_DIRS", (xdg.root() / "no-system-config").string()) {}
  ::tervalo::testing::ScopedEnv data_dirs, config_dirs;
};

class PrivateSessionBus {
 public:
  // The bus of this process, started on first use and stopped when the process ends.
  static GDBusConnection* connection() {
    static PrivateSessionBus bus;
    return bus.connection_;
  }

 private:
  PrivateSessionBus() {
    auto bus = ::tervalo::testing::SessionBus::start();
    if (!bus) throw std::runtime_error(bus.error());
    bus_ = std::move(*bus);
    // For the rest of the process, as long as the bus and the connection live.
    address_ = std::make_unique<::tervalo::testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection_) throw std::runtime_error("no session bus");
    // Stopping the daemon at exit must not end the process with SIGTERM.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }

  std::unique_ptr<::tervalo::testing::SessionBus> bus_;
  std::unique_ptr<::tervalo::testing::ScopedEnv> address_;
  GDBusConnection* connection_ = nullptr;
};

// Runs the default main context until `done()` or the time is up (the sanitizer builds are slow).
template <typename Done>
bool iterate_until(Done done, int timeout_ms = 20000) {
  const gint64 end = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

}  // namespace tervalo::shell::testing
