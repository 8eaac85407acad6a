#include "tervalo/app/crash_hook.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_folder.hpp"

extern char** environ;

namespace tervalo::app {
namespace {

struct Ended {
  int status = -1;  // exit status, or -1 when ended by a signal
  std::string crash_log;
  std::string out;
};

// Runs the crash child in `mode` with its crash log in a fresh folder.
Ended run_child(const std::string& mode) {
  TempFolder folder;
  const std::string out_path = (folder.path() / "out.txt").string();
  // The sanitizers' own fatal-signal handlers stay out of the way of the child's.
  std::vector<std::string> env_text{"ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0"};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string exe = TERVALO_CRASH_CHILD, dir = folder.path().string(), m = mode;
  char* args[] = {exe.data(), dir.data(), m.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, args, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_whole(folder.path() / "crash.log"), read_whole(out_path)};
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One entry: the header with a current epoch, the info line, then frames naming `function`.
void expect_one_entry(const std::string& log, std::string_view info, std::string_view function) {
  EXPECT_EQ(count(log, "===== PANIC"), 1U) << log;
  constexpr std::string_view head = "\n===== PANIC (epoch ";
  constexpr std::string_view head_end = ") =====\n";
  ASSERT_TRUE(log.starts_with(head)) << log;
  const auto epoch_end = log.find(head_end, head.size());
  ASSERT_NE(epoch_end, std::string::npos) << log;
  const std::string epoch = log.substr(head.size(), epoch_end - head.size());
  ASSERT_TRUE(!epoch.empty() && epoch.find_first_not_of("0123456789") == std::string::npos) << log;
  const auto info_at = epoch_end + head_end.size();
  const auto info_end = log.find('\n', info_at);
  ASSERT_NE(info_end, std::string::npos) << log;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(std::stoll(epoch) - now), 60) << log;
  EXPECT_NE(log.substr(info_at, info_end - info_at).find(info), std::string::npos) << log;
  EXPECT_NE(log.find(function, info_end), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("]\n")) << log;  // the last frame, "... [0x...]"
}

// A fatal error on the main thread ends the process with status 101; an exception escaping a
// guarded thread or task ends only that one. Either way crash.log holds one entry.
TEST(CrashHook, EveryFatalErrorLeavesOneEntryAndOnlyTheMainThreadsEndTheProcess) {
  struct Case {
    const char* mode;
    int status;
    std::string_view info;
    std::string_view function;  // named by the backtrace
    std::string_view out;
  };
  const Case cases[] = {
      {"throw", kFatalExitStatus,
       "excepción no capturada en el hilo \"tervalo_crash_c\": std::runtime_error: fallo de prueba",
       "crash_child_throws", ""},
      {"fatal", kFatalExitStatus, "crash_child.cpp:", "crash_child_gives_up", ""},
      {"segv", kFatalExitStatus, "señal fatal SIGSEGV", "crash_child_segfaults", ""},
      {"worker", 0, "excepción no capturada en \"tervalo-prueba\": std::runtime_error: fallo de prueba",
       "tervalo_crash_child", "sigue\n"},
      {"task", 0, "excepción no capturada en \"tarea-prueba\": std::runtime_error: fallo de prueba",
       "tervalo_crash_child", "tarea fallida\nsigue\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const Ended ended = run_child(c.mode);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.out, c.out);
    expect_one_entry(ended.crash_log, c.info, c.function);
  }
}

}  // namespace
}  // namespace tervalo::app
