#include "tervalo/testing/session_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tervalo/testing/child_of_test.hpp"

namespace tervalo::testing {

std::expected<std::unique_ptr<SessionBus>, std::string> SessionBus::start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected(std::string("pipe failed"));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::unexpected(std::string("fork failed"));
  }
  if (pid == 0) {
    end_with_parent(parent);
    leave_standard_streams();
    if (fds[1] == 3) {
      fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else {
      dup2(fds[1], 3);
    }
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3", nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string address;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    char ch = 0;
    if (poll(&p, 1, 10000) <= 0 || read(fds[0], &ch, 1) != 1) {
      break;
    }
    if (ch == '\n') {
      break;
    }
    address.push_back(ch);
  }
  close(fds[0]);
  if (address.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::unexpected(std::string("dbus-daemon did not start"));
  }
  return std::unique_ptr<SessionBus>(new SessionBus(pid, std::move(address)));
}

SessionBus::~SessionBus() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace tervalo::testing
