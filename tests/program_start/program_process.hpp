#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tervalo::program_start {

// Variables to set in the child's environment; an empty optional removes the variable.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// One child process of the program, its output in a file; killed and reaped on destruction.
class ProgramProcess {
 public:
  ProgramProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const EnvironmentChanges& changes, const std::filesystem::path& output);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether it still runs (reaps it when it has ended).
  bool running();
  // Its exit status once it ends within `limit`: -1 for a signal, nullopt while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // What it wrote to standard output and standard error so far.
  std::string output() const;

 private:
  void reap(int status);

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::filesystem::path output_;
};

}  // namespace tervalo::program_start
