#pragma once

// The few POSIX file operations that the stored files (identity key, received files, installers)
// share, written once.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

namespace tervalo::proto {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Closes now and reports what close() said (0, or an errno value): a late write error of the
  // file system shows here.
  int close_checked() {
    if (fd_ < 0) return 0;
    int r = ::close(std::exchange(fd_, -1));
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// Writes all of `data`, going on after interrupted and partial writes.
std::error_code write_all(int fd, std::span<const std::uint8_t> data);

// Moves `from` to `to`, failing with EEXIST rather than replacing an entry at `to`. Where the file
// system has no such rename, a link and an unlink, which cannot replace anything either.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

using NoReplaceMove = std::error_code (*)(const std::filesystem::path& from, const std::filesystem::path& to);

// Stores `data` as the new file `path` (in an existing folder), readable by the user alone and flushed
// to disk with its folder entry; an entry already at `path` is never replaced (EEXIST then). It is
// written under a temporary name and moved into place with `move`, so it is never seen half-written;
// where the file system can neither rename without replacing nor link, it is created exclusively
// under its own name instead.
std::error_code store_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                               NoReplaceMove move = rename_no_replace);

}  // namespace tervalo::proto
