#include "part_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tervalo/core/file_names.hpp"

namespace tervalo::core {

namespace {

constexpr int MAX_COMMIT_ATTEMPTS = 100;

std::error_code errno_code(int e) { return std::error_code(e, std::system_category()); }

}  // namespace

std::expected<PartFile, std::error_code> create_part_file(const std::filesystem::path& dir, std::string_view name) {
  int last = EEXIST;
  for (std::uint64_t k = 0; k <= MAX_DESTINATION_CANDIDATES; ++k) {
    auto final_path = destination_candidate(dir, name, k);
    if (!entry_missing(final_path)) continue;
    auto part_path = part_path_for(final_path);
    int fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return PartFile{proto::UniqueFd(fd), std::move(final_path), std::move(part_path)};
    last = errno;
    if (last != EEXIST) break;
  }
  return std::unexpected(errno_code(last));
}

std::expected<std::filesystem::path, std::error_code> commit_part_file(const std::filesystem::path& part,
                                                                      const std::filesystem::path& final_path,
                                                                      std::string_view name) {
  const auto folder = final_path.parent_path();
  auto dest = entry_missing(final_path) ? final_path : unique_destination(folder, name);
  for (int attempt = 0;; ++attempt) {
    const std::error_code e = proto::rename_no_replace(part, dest);
    if (!e) return dest;
    // Limits the race with other writers to 100 renames; an error other than a taken name ends it
    // at once.
    if (e.value() != EEXIST || attempt + 1 >= MAX_COMMIT_ATTEMPTS) return std::unexpected(e);
    dest = unique_destination(folder, name);  // taken meanwhile: the next free name
  }
}

}  // namespace tervalo::core
