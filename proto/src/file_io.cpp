#include "tervalo/proto/file_io.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cstdlib>
#include <string>

namespace tervalo::proto {

namespace {

std::error_code errno_code(int e) { return std::error_code(e, std::system_category()); }

// What link() says on a file system that has no hard links (vfat, many network and FUSE ones).
bool means_no_hard_links(int e) { return e == EPERM || e == EOPNOTSUPP || e == ENOSYS; }

// Writes all of `data`, flushes it to disk and closes the file.
std::error_code write_synced(UniqueFd& fd, std::span<const std::uint8_t> data) {
  if (auto e = write_all(fd.get(), data)) return e;
  if (::fsync(fd.get()) != 0) return errno_code(errno);
  if (const int e = fd.close_checked(); e != 0) return errno_code(e);
  return {};
}

std::error_code create_exclusively(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return errno_code(errno);
  if (auto e = write_synced(fd, data)) {
    ::unlink(path.c_str());  // made just now by this call: nobody else's file
    return e;
  }
  return {};
}

}  // namespace

std::error_code write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code(errno);
    }
    // write may accept only part of the data, so the loop goes on with the rest.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return errno_code(errno);
  // Fallback where renameat2 or its flag is unsupported: link also fails with EEXIST when `to`
  // exists.
  if (::link(from.c_str(), to.c_str()) != 0) return errno_code(errno);
  ::unlink(from.c_str());
  return {};
}

std::error_code store_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                               NoReplaceMove move) {
  std::string tmp = path.string() + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return errno_code(errno);
  std::error_code e = write_synced(fd, data);
  if (!e) e = move(tmp, path);
  if (e) {
    fd.reset();
    ::unlink(tmp.c_str());
    if (means_no_hard_links(e.value())) e = create_exclusively(path, data);
  }
  if (e) return e;
  // Make the new entry itself durable.
  if (UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return {};
}

}  // namespace tervalo::proto
