/*
 * Lists one folder for display, or the starting places (the root and the home folder) when the
 * path is empty. Entries are read one at a time through an open directory handle, which closes
 * itself, and are then sorted by a key that puts folders first and ignores case. Names are turned
 * into valid UTF-8 as they are read, so sorting and callers see the converted form, not the raw
 * bytes on disk.
 */
#include "tervalo/core/dir_listing.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <numeric>
#include <system_error>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "tervalo/core/file_names.hpp"

namespace tervalo::core {

namespace {

// The root locale keeps the result the same whatever the user's language; Turkish rules, for one,
// would lower "I" to a different letter.
std::string lower_case(const std::string& name) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(name);
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

// What the order compares: folders first, then the lower-cased name byte by byte (a common
// prefix puts the shorter first).
struct SortKey {
  bool is_dir;
  std::string name;
};

SortKey sort_key(const proto::DirEntry& e) { return {e.is_dir, lower_case(e.name)}; }

// Folder "src" comes before file "a.txt". Between two files the bytes decide, so "z" (7A) comes
// before "é" (C3 A9).
bool key_before(const SortKey& a, const SortKey& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return a.name < b.name;
}

// Sorts with each entry's key computed once.
void sort_entries(std::vector<proto::DirEntry>& entries) {
  std::vector<SortKey> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.push_back(sort_key(e));
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0);
  // Only the indices move, so keys[i] keeps matching entries[i] until the order is final. Being
  // stable, it leaves "A.txt" and "a.txt", whose keys are equal, in the order they were read.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key_before(keys[a], keys[b]); });
  std::vector<proto::DirEntry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

proto::DirEntry top_entry(std::string name) { return proto::DirEntry{std::move(name), true, 0, std::nullopt}; }

}  // namespace

std::expected<DirHandle, std::error_code> DirHandle::open(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(std::error_code(errno, std::system_category()));
  return DirHandle(d);
}

DirHandle::~DirHandle() {
  if (dir_) ::closedir(dir_);
}

std::optional<proto::DirEntry> read_dir_entry(DirHandle& dir) {
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir.get());
    if (!ent) return std::nullopt;
    const std::string_view raw = ent->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat st {};
    // The lookup needs the raw name, since the converted one may not exist on disk. Links are not
    // followed, so a link to a folder is listed as a non-folder. An entry that cannot be examined,
    // such as one deleted since it was read, is skipped.
    if (::fstatat(::dirfd(dir.get()), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    proto::DirEntry e;
    e.name = lossy_utf8(raw);
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = e.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    // A time before 1970 leaves the field unset.
    if (st.st_mtim.tv_sec >= 0) e.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return e;
  }
}

bool dir_entry_order(const proto::DirEntry& a, const proto::DirEntry& b) { return key_before(sort_key(a), sort_key(b)); }

std::optional<std::filesystem::path> home_folder() {
  // An empty HOME counts as unset and falls back to the user database.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::vector<proto::DirEntry> top_level_entries(const std::optional<std::filesystem::path>& home) {
  std::vector<proto::DirEntry> entries;
  struct stat st {};
  if (::stat("/", &st) == 0) entries.push_back(top_entry("/"));
  if (home && ::stat(home->c_str(), &st) == 0) entries.push_back(top_entry(lossy_utf8(home->string())));
  return entries;
}

DirListingResult list_dir(std::string_view path) {
  if (path.empty()) return top_level_entries(home_folder());
  auto dir = DirHandle::open(std::filesystem::path(std::string(path)));
  if (!dir) return std::unexpected(fmt::format("no se puede abrir la carpeta: {}", dir.error().message()));
  std::vector<proto::DirEntry> entries;
  while (auto e = read_dir_entry(*dir)) entries.push_back(std::move(*e));
  sort_entries(entries);
  return entries;
}

}  // namespace tervalo::core
