#pragma once

// Folder listings for the peer's file browser. Blocking: run on the blocking pool.

#include <dirent.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervalo/proto/records.hpp"

namespace tervalo::core {

using DirListingResult = std::expected<std::vector<proto::DirEntry>, std::string>;

// The entries of folder `path`, folders first, then by lower-cased name; the empty path lists the
// top level: "/" and the user's home folder, as whole paths. The error text is the one the user
// sees ("no se puede abrir la carpeta: ...").
DirListingResult list_dir(std::string_view path);

// An open folder listing.
class DirHandle {
 public:
  static std::expected<DirHandle, std::error_code> open(const std::filesystem::path& dir);
  DirHandle(DirHandle&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  DirHandle& operator=(DirHandle&&) = delete;
  ~DirHandle();

  DIR* get() const { return dir_; }

 private:
  explicit DirHandle(DIR* d) : dir_(d) {}
  DIR* dir_;
};

// The next readable entry of the listing (unreadable ones are skipped), or nothing at the end.
// A symbolic link is never a folder here, whatever it points to.
std::optional<proto::DirEntry> read_dir_entry(DirHandle& dir);

// Folders first; then names compared after full Unicode lower-casing, byte by byte.
bool dir_entry_order(const proto::DirEntry& a, const proto::DirEntry& b);

// The top-level entries of the empty path: the root folder and `home` when they can be examined.
std::vector<proto::DirEntry> top_level_entries(const std::optional<std::filesystem::path>& home);

// The user's home folder: $HOME, else the password database.
std::optional<std::filesystem::path> home_folder();

}  // namespace tervalo::core
