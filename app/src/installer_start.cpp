#include "installer_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "tervalo/core/update_download.hpp"

extern char** environ;

namespace tervalo::app {

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// For refusals worth a warning; a file or folder that no longer exists is reported with gone set
// and no text.
InstallerRefusal refused(std::string warning) { return InstallerRefusal{.gone = false, .warning = std::move(warning)}; }

constexpr std::string_view kNotPrivate =
    "autoactualización descartada: el instalador no es un archivo privado de este usuario";

// Closes the descriptor unless it is handed on.
struct FdGuard {
  explicit FdGuard(int descriptor) : fd(descriptor) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor closes nothing and the caller owns the descriptor.
  int release() { return std::exchange(fd, -1); }

  int fd;
};

// Owned by the effective user and not writable by group or others: mode 0755 passes, 0775 does
// not.
bool private_to_me(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::expected<proto::Bytes, InstallerRefusal> read_all(int fd) {
  proto::Bytes bytes;
  std::uint8_t block[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(refused(fmt::format("autoactualización descartada: no se pudo leer el instalador: {}",
                                                 errno_text(errno))));
    }
    if (n == 0) return bytes;
    // Checked before the block is added, so the buffer never grows past the limit, whatever size
    // the file has.
    if (bytes.size() + static_cast<std::size_t>(n) > core::MAX_INSTALLER_SIZE)
      return std::unexpected(refused("autoactualización descartada: el instalador supera el tamaño máximo"));
    bytes.insert(bytes.end(), block, block + n);
  }
}

}  // namespace

// The source keeps -1, so just one of the two objects closes the descriptor.
CheckedInstaller::CheckedInstaller(CheckedInstaller&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

CheckedInstaller::~CheckedInstaller() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<CheckedInstaller, InstallerRefusal> open_checked_installer(const PendingUpdate& update,
                                                                         core::ByteView public_key) {
  const std::filesystem::path& path = update.installer;
  FdGuard folder{::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (folder.fd < 0) {
    if (errno == ENOENT) return std::unexpected(InstallerRefusal{.gone = true, .warning = {}});
    return std::unexpected(refused(std::string(kNotPrivate)));
  }
  struct stat st {};
  // The folder must be stricter than the file: no rights at all for group and others, so 0700
  // passes and 0750 does not.
  if (::fstat(folder.fd, &st) != 0 || !private_to_me(st) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return std::unexpected(refused(std::string(kNotPrivate)));

  // O_NONBLOCK: a FIFO put in its place must not hold the pump.
  FdGuard file{::openat(folder.fd, path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
  // The file was opened relative to folder.fd, so its name was resolved in the folder just
  // checked, even if that folder has been renamed or replaced since.
  if (file.fd < 0) {
    if (errno == ENOENT) return std::unexpected(InstallerRefusal{.gone = true, .warning = {}});
    return std::unexpected(refused(std::string(kNotPrivate)));
  }
  // One name only: a second one could be a way to change it from outside the folder.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || !private_to_me(st) || st.st_nlink != 1)
    return std::unexpected(refused(std::string(kNotPrivate)));

  // Reads through the descriptor whose properties were just checked; opening the path again could
  // reach a different file.
  auto bytes = read_all(file.fd);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto checked = core::check_update(*bytes, update.sha256, update.signature, public_key); !checked)
    return std::unexpected(refused(std::string(core::update_refusal_text(checked.error()))));
  return CheckedInstaller(file.release(), path);
}

std::expected<void, std::string> start_detached(const CheckedInstaller& installer,
                                                const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // The posix_spawn family returns the error number and does not set errno, so e carries the first
  // failure and each later step runs only while it is 0.
  if (int e = ::posix_spawn_file_actions_init(&actions); e != 0) return std::unexpected(errno_text(e));
  if (int e = ::posix_spawnattr_init(&attributes); e != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(errno_text(e));
  }
  // A dup2 onto itself keeps the descriptor open in the child only: the program runs from it.
  int e = ::posix_spawn_file_actions_adddup2(&actions, installer.descriptor(), installer.descriptor());
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Signal mask and ignored signals would pass to the child. It starts with nothing blocked and
  // default handling, whatever this process has set up.
  if (e == 0) e = ::posix_spawnattr_setsigmask(&attributes, &none);
  if (e == 0) e = ::posix_spawnattr_setsigdefault(&attributes, &all);
  // The mask and the defaults above take effect only with their flags set here. SETSID puts the
  // child in a session of its own, apart from this process's terminal.
  if (e == 0)
    e = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = fmt::format("/proc/self/fd/{}", installer.descriptor());
  // The first word is the installer's real path, so the program sees that as its name and not the
  // /proc one.
  std::vector<std::string> words{installer.path().string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers go into the strings of words, so words must not change or grow from here until
  // the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (e == 0) e = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);

  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return std::unexpected(errno_text(e));
  return {};
}

}  // namespace tervalo::app
