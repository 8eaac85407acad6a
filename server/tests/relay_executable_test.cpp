/*
 * Runs the built relay as a child process and judges it from outside: by the lines it prints, its
 * exit status and its answers to clients over loopback TCP. `RelayProcess` merges the child's
 * standard output and error into one pipe, which `wait_for` reads forward only. The tests that
 * connect clients first wait for the listening line, since it carries the port.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "relay_test_client.hpp"
#include "tervalo/testing/child_of_test.hpp"
#include "tervalo/testing/scoped_env.hpp"

namespace tervalo::server::testing {
namespace {

// The built tervalo-relay as a child process with its standard output on a pipe.
class RelayProcess {
 public:
  explicit RelayProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    // Taken before the fork, because in the child getpid() would give the child's own ID.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::tervalo::testing::end_with_parent(parent);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      // The entries point into `args`, which stays alive until execv replaces the process; execv
      // needs the closing null pointer.
      std::vector<char*> argv{const_cast<char*>(TERVALO_RELAY_EXE)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(TERVALO_RELAY_EXE, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's copy of the write end is closed by now, so reads reach end of file once the
    // child exits.
    output_ = ::fdopen(out[0], "r");
  }
  // Covers a test that returns early on a failed ASSERT. A child already waited for is not
  // signalled, as its ID may belong to another process by then.
  ~RelayProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_) std::fclose(output_);
  }

  // Reads output lines until one holds `text`; what follows it on that line, or nullopt at the end.
  std::optional<std::string> wait_for(std::string_view text) {
    char line[1024];
    while (output_ && std::fgets(line, sizeof line, output_)) {
      const std::string_view l(line);
      if (auto at = l.find(text); at != std::string_view::npos) return std::string(l.substr(at + text.size()));
    }
    return std::nullopt;
  }

  std::uint16_t wait_for_port() {
    auto rest = wait_for("escuchando en 127.0.0.1:");
    return rest ? static_cast<std::uint16_t>(std::stoi(*rest)) : 0;
  }

  int stop(int signal) {
    ::kill(pid_, signal);
    return wait_exit();
  }
  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    // Death by a signal gives -1, so a 0 from `stop` means the relay handled the signal and exited
    // normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  FILE* output_ = nullptr;
};

TEST(RelayExecutable, ServesRegistrationAndStopsCleanlyOnSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // Port 0 lets the kernel pick a free one.
    RelayProcess relay({"--listen", "127.0.0.1:0", "--threads", "2"});
    const auto port = relay.wait_for_port();
    ASSERT_NE(port, 0);

    TestClient host(port);
    const auto identity = random_identity();
    auto reply = register_host(host, identity);
    ASSERT_TRUE(reply && std::holds_alternative<proto::server::Registered>(*reply));
    EXPECT_EQ(std::get<proto::server::Registered>(*reply).id, proto::device_id(identity.public_key));

    EXPECT_EQ(relay.stop(signal), 0);
    EXPECT_TRUE(host.ends_within(2s));
  }
}

TEST(RelayExecutable, KeepsTheAccessKeyOutOfItsOutput) {
  const std::string key = "Cl4veQueNoDebeVerse0123456789";
  // Optional, so that the child is forked while the variable is set, yet outlives that scope; it
  // keeps its own copy of the environment.
  std::optional<RelayProcess> started;
  {
    const ::tervalo::testing::ScopedEnv access_key("TERVALO_RELAY_ACCESS_KEY", key);
    started.emplace(std::vector<std::string>{"--listen", "127.0.0.1:0", "--log-level", "trace"});
  }
  RelayProcess& relay = *started;
  const auto port = relay.wait_for_port();
  ASSERT_NE(port, 0);
  {
    TestClient wrong(port);
    auto reply = register_host(wrong, random_identity(), "otra");
    ASSERT_TRUE(reply && std::holds_alternative<proto::server::Error>(*reply));
    TestClient right(port);
    reply = register_host(right, random_identity(), key);
    ASSERT_TRUE(reply && std::holds_alternative<proto::server::Registered>(*reply));
  }
  ::usleep(100000);
  relay.stop(SIGTERM);
  // Searches what is left of the output up to its end, which comes because the relay has already
  // exited.
  EXPECT_FALSE(relay.wait_for(key).has_value());
}

TEST(RelayExecutable, HelpAndBadOptions) {
  {
    RelayProcess help({"--help"});
    EXPECT_TRUE(help.wait_for("--listen").has_value());
    EXPECT_EQ(help.wait_exit(), 0);
  }
  {
    RelayProcess version({"--version"});
    EXPECT_TRUE(version.wait_for("tervalo-relay 0.").has_value());
    EXPECT_EQ(version.wait_exit(), 0);
  }
  RelayProcess bad({"--listen", "nowhere"});
  // Found even if printed to standard error, since both streams share the pipe.
  EXPECT_TRUE(bad.wait_for("--listen").has_value());
  EXPECT_EQ(bad.wait_exit(), 2);
}

}  // namespace
}  // namespace tervalo::server::testing
