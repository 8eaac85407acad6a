#pragma once

// GLib reads the XDG folders and GIO its handlers once per process, so a test that points them
// elsewhere must run where nothing has looked yet. The test runs itself again, alone, in a new
// process of this binary:
//
//   TEST(Suite, Name) {
//     if (!tervalo::testing::in_fresh_process()) return;  // here the new process's result is checked
//     ...
//   }

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tervalo/testing/child_of_test.hpp"

namespace tervalo::testing {

inline constexpr char kFreshProcessVariable[] = "TERVALO_TEST_FRESH_PROCESS";

// True in the new process, which goes on with the test; false in the test's own process, which
// has run it there and checked that it passed.
inline bool in_fresh_process() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  if (const char* running = std::getenv(kFreshProcessVariable); running && name == running) return true;

  // Built before the fork: the child may only call async-signal-safe functions.
  std::string filter = "--gtest_filter=" + name;
  std::vector<char*> argv{const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // A sharded run would give the new process no test at all.
    if (!entry.starts_with("GTEST_") && !entry.starts_with(std::string(kFreshProcessVariable) + "=")) {
      env_texts.push_back(entry);
    }
  }
  env_texts.push_back(std::string(kFreshProcessVariable) + "=" + name);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    end_with_parent(parent);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "the new process did not start";
    return false;
  }
  const bool passed =
      WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos;
  EXPECT_TRUE(passed) << "in a process of its own:\n" << output;
  return false;
}

}  // namespace tervalo::testing
