#include "settings_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "tervalo/app/app_folders.hpp"
#include "tervalo/app/app_log.hpp"
#include "tervalo/app/app_state.hpp"

namespace tervalo::app {

namespace fs = std::filesystem;

namespace {

// Held from the copy of the settings to the rename, so an older copy can never be renamed over a
// newer one.
std::mutex& write_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string io_error(std::string_view what, const fs::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::error_code(err, std::generic_category()).message());
}

std::expected<void, std::string> write_all(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(io_error("no se pudo escribir", path, n < 0 ? errno : EIO));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return std::unexpected(io_error("no se pudo escribir", path, errno));
  return {};
}

// The text goes to a new file of this writer's alone beside the final name, reaches the disk,
// and replaces the file in one rename.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string temp_name = path.string() + ".tmp-XXXXXX";
  // mkostemp creates with O_CREAT | O_EXCL and mode 0600: the secrets are never readable by others.
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  const fs::path temp = temp_name;
  if (fd < 0) return std::unexpected(io_error("no se pudo crear", temp, errno));
  auto written = write_all(fd, text, temp);
  if (::close(fd) != 0 && written) written = std::unexpected(io_error("no se pudo escribir", temp, errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0)
    written = std::unexpected(io_error("no se pudo reemplazar", path, errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Makes the rename itself durable.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(io_error("no se pudo abrir la carpeta", folder, errno));
  const bool synced = ::fsync(dir) == 0;
  const int err = errno;
  ::close(dir);
  if (!synced) return std::unexpected(io_error("no se pudo escribir la carpeta", folder, err));
  return {};
}

std::expected<void, std::string> write_unlocked(const fs::path& path, const Settings& settings) {
  if (path.has_parent_path())
    if (auto made = make_private_folder(path.parent_path()); !made) return made;
  const auto text = settings_text(settings);
  if (!text) return std::unexpected(text.error());
  return replace_file(path, *text);
}

}  // namespace

std::expected<void, std::string> write_settings_file(const fs::path& path, const Settings& settings) {
  std::lock_guard lock(write_mutex());
  return write_unlocked(path, settings);
}

std::expected<void, std::string> persist_settings(AppState& state) {
  std::lock_guard lock(write_mutex());
  const Settings copy = *state.settings.lock();
  auto written = write_unlocked(state.settings_path, copy);
  if (!written) app_log()->warn("no se pudieron guardar los ajustes: {}", written.error());
  return written;
}

}  // namespace tervalo::app
