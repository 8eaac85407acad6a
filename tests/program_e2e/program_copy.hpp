#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "child_process.hpp"

namespace tervalo::program_e2e {

// One copy of tervalo-remote on a screen and a session bus, with data folders of its own under
// `home` and settings.json written before it starts.
class ProgramCopy {
 public:
  static std::expected<ProgramCopy, std::string> start(const std::filesystem::path& home, const std::string& display,
                                                       const std::string& bus, const nlohmann::json& settings);

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path config_dir() const { return home_ / "config" / "com.tervaloinformatica.remote"; }
  std::string log_text() const;
  // The ID the copy logs once its identity is loaded ("NNN NNN NNN"), when it has.
  std::optional<std::string> id() const;
  ProgramCopy(ProgramCopy&&) = default;
  ProgramCopy& operator=(ProgramCopy&&) = default;
  ~ProgramCopy();

  // The copy's main process; its WebKit processes are its descendants.
  pid_t pid() const { return process_.pid(); }
  bool running() { return process_.running(); }
  void stop() { process_.stop(); }

 private:
  ProgramCopy(std::filesystem::path home, std::filesystem::path runtime, ChildProcess process)
      : home_(std::move(home)), runtime_(std::move(runtime)), process_(std::move(process)) {}
  std::filesystem::path home_;
  // Short, under /tmp: a socket's path has room for about 100 bytes.
  std::filesystem::path runtime_;
  ChildProcess process_;
};

}  // namespace tervalo::program_e2e
