#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tervalo::program_e2e {

// A program started with an environment of its own, in a process group of its own (so the helper
// processes it starts go with it), its output in a log file; stopped and reaped on destruction.
class ChildProcess {
 public:
  static std::expected<ChildProcess, std::string> start(const std::vector<std::string>& argv,
                                                        const std::map<std::string, std::string>& environment,
                                                        const std::filesystem::path& output);
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }
  bool running();
  // SIGTERM to the group, SIGKILL after the grace period.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace tervalo::program_e2e
