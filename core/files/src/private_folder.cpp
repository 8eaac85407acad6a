#include "tervalo/core/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tervalo/core/dir_listing.hpp"

namespace tervalo::core {

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

// Whether another user could replace what `st` names or the entries in it: owned by someone other
// than this user and root, or a folder others may write to without the sticky bit.
bool open_to_others(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return true;
  return S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

// Checks `path` and every folder above it, following links or not.
std::expected<void, std::error_code> check_chain(const std::filesystem::path& path, bool follow_links) {
  for (std::filesystem::path p = path;; p = p.parent_path()) {
    struct stat st {};
    const int rc = follow_links ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
    if (rc != 0) return std::unexpected(last_error());
    if (open_to_others(st)) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    if (p == p.root_path() || !p.has_relative_path()) return {};
  }
}

// A folder above `dir` that another user controls could swap `dir` after it was checked: both the
// path as given (no link of theirs on the way) and the folders it really leads to must be safe.
std::expected<void, std::error_code> check_folders_above(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto given = std::filesystem::absolute(dir, ec).lexically_normal().parent_path();
  if (ec) return std::unexpected(ec);
  if (auto safe = check_chain(given, false); !safe) return safe;
  const auto real = std::filesystem::canonical(given, ec);
  if (ec) return std::unexpected(ec);
  return check_chain(real, true);
}

}  // namespace

std::filesystem::path private_base_folder(std::string_view name) {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime / name;
  if (auto cache = absolute_env("XDG_CACHE_HOME")) return *cache / name;
  if (auto home = home_folder()) return *home / ".cache" / name;
  return std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::geteuid()));
}

std::filesystem::path default_batch_root() { return private_base_folder("tervalo-portapapeles"); }

std::expected<void, std::error_code> ensure_private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (auto safe = check_folders_above(dir); !safe) return safe;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (st.st_uid != ::geteuid()) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::filesystem::path, std::error_code> make_batch_folder(const std::filesystem::path& root,
                                                                       std::uint32_t token) {
  if (auto ok = ensure_private_folder(root); !ok) return std::unexpected(ok.error());
  std::string pattern = (root / (std::to_string(token) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(last_error());
  return std::filesystem::path(pattern);
}

}  // namespace tervalo::core
