/*
 * Writes whole buffers to a descriptor and renames files without overwriting, reporting failures
 * as system error codes.
 */
#include "tervalo/proto/file_io.hpp"

#include <fcntl.h>
#include <stdio.h>

namespace tervalo::proto {

namespace {

std::error_code errno_code(int e) { return std::error_code(e, std::system_category()); }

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

}  // namespace tervalo::proto
