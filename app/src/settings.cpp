#include "tervalo/app/settings.hpp"

#include <algorithm>

#include "downloads_folder.hpp"

namespace tervalo::app {

void remember_recent(Settings& settings, std::uint64_t id, std::string name, std::int64_t last) {
  auto& list = settings.recent;
  // The old entry goes first, so each id appears once, in front with its latest name, and a known
  // id pushes no other out of a full list.
  std::erase_if(list, [id](const Recent& r) { return r.id == id; });
  list.insert(list.begin(), Recent{id, std::move(name), last});
  if (list.size() > MAX_RECENT) list.resize(MAX_RECENT);
}

std::filesystem::path effective_download_dir(const Settings& settings) {
  std::filesystem::path base = ".";
  if (settings.download_dir) {
    base = *settings.download_dir;
  } else if (auto downloads = user_downloads_folder()) {
    base = *downloads;
  }
  // The subfolder is added to a custom directory too.
  return base / PRODUCT_NAME;
}

}  // namespace tervalo::app
