#pragma once

// Starting a downloaded installer so that the file that was checked is the one that runs: the
// checks read the bytes through one open descriptor, and the program is started from that same
// descriptor, never again by its name.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tervalo/app/app_state.hpp"
#include "tervalo/core/update_check.hpp"

namespace tervalo::app {

struct InstallerRefusal {
  bool gone = false;  // the file is no longer there: nothing to tell anyone
  std::string warning;  // else the WARN line
};

// An installer opened and checked, ready to start.
class CheckedInstaller {
 public:
  CheckedInstaller(CheckedInstaller&& other) noexcept;
  CheckedInstaller& operator=(CheckedInstaller&&) = delete;
  ~CheckedInstaller();

  const std::filesystem::path& path() const { return path_; }
  int descriptor() const { return fd_; }

 private:
  CheckedInstaller(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  friend std::expected<CheckedInstaller, InstallerRefusal> open_checked_installer(const PendingUpdate&,
                                                                                 core::ByteView);

  int fd_;
  std::filesystem::path path_;
};

// Opens the installer without following a link, in a folder of this user's that nobody else may
// enter, and only as a regular file of this user's with one name that nobody else may write;
// then checks the bytes read through it against the download's digest and signature with the
// engine's check.
std::expected<CheckedInstaller, InstallerRefusal> open_checked_installer(const PendingUpdate& update,
                                                                         core::ByteView public_key);

// Starts the installer with `args` in a session of its own, with default signal handling, in this
// working folder, without waiting for it. Error: the system's text.
std::expected<void, std::string> start_detached(const CheckedInstaller& installer,
                                                const std::vector<std::string>& args);

}  // namespace tervalo::app
