/*
 * Forks a child that starts both servers, prints the pids of its direct children into a pipe and
 * aborts, so no destructor gets to stop them. The parent reads the pipe to its end, reaps the
 * child, then looks up each printed pid in /proc. End of file comes only when no process holds the
 * write end any more, so it also shows whether a server kept the output.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tervalo/testing/session_bus.hpp"
#include "tervalo/testing/xvfb.hpp"

namespace tervalo::testing {
namespace {

using namespace std::chrono_literals;

// Gone, or a zombie that nobody reaps.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The command name sits in parentheses and may itself contain ") ", so the last match is used:
  // "7 (a) b) Z 1" yields Z.
  const auto close = text.rfind(") ");
  return close != std::string::npos && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// Reads `fd` to its end; false when the end does not come in time.
bool read_to_end(int fd, std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The wait shrinks each round, so trickling output cannot extend the limit.
    if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return n == 0;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// A test process that starts an X server and a session bus and then aborts leaves neither behind,
// nor its output held open by them.
TEST(TestServers, EndWithTheTestProcessEvenWhenItAborts) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    auto x = XvfbServer::start();
    auto bus = SessionBus::start();
    // A normal exit fails the WIFSIGNALED check below, which tells a failed start from the
    // intended abort.
    if (!x || !bus) ::_exit(2);
    const std::string self = std::to_string(::getpid());
    std::ifstream children("/proc/" + self + "/task/" + self + "/children");
    std::printf("%s\n", std::string(std::istreambuf_iterator<char>(children), {}).c_str());
    // abort() need not flush stdio, and the pids would be lost in the buffer.
    std::fflush(stdout);
    std::abort();
  }
  ::close(out[1]);
  std::string text;
  const bool closed = read_to_end(out[0], text, 15s);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(test, &status, 0), test);
  ASSERT_TRUE(WIFSIGNALED(status)) << text;

  std::vector<pid_t> servers;
  std::istringstream pids(text);
  for (pid_t pid; pids >> pid;) servers.push_back(pid);
  ASSERT_EQ(servers.size(), 2U) << text;
  EXPECT_TRUE(closed) << "the output was still open";
  for (const pid_t pid : servers) {
    // Waits up to 250 * 20 ms = 5 s per server, since they may end shortly after the child.
    for (int i = 0; i < 250 && !ended(pid); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended(pid)) << "server " << pid << " outlived the test";
    if (!ended(pid)) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace tervalo::testing
