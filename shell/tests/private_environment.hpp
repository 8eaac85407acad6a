#pragma once

// Test surroundings of their own: XDG folders in a fresh temporary folder, and one dbus-daemon
// per test process (GDBus keeps its session connection for the whole process).

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tervalo::shell::testing {

class PrivateXdg {
 public:
  PrivateXdg() {
    std::string pattern = (std::filesystem::temp_directory_path() / "shell-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    for (const char* sub : {"config", "data", "runtime", "home"}) std::filesystem::create_directory(root_ / sub);
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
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
  std::filesystem::path root_;
};

class PrivateSessionBus {
 public:
  // The bus of this process, started on first use and stopped when the process ends.
  static GDBusConnection* connection() {
    static PrivateSessionBus bus;
    return bus.connection_;
  }
  const std::string& address() const { return address_; }

 private:
  PrivateSessionBus() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(out[0]);
      const std::string print = "--print-address=" + std::to_string(out[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", print.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char buffer[512];
    std::string line;
    for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.find('\n') == std::string::npos) throw std::runtime_error("dbus-daemon did not start");
    address_ = line.substr(0, line.find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection_) throw std::runtime_error("no session bus");
    // Stopping the daemon at exit must not end the process with SIGTERM.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }
  ~PrivateSessionBus() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  pid_t pid_ = -1;
  std::string address_;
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
