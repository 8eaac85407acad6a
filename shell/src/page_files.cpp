/*
 * Finds the page files embedded as GResources and supplies the headers they are served with.
 * PageFiles::open walks the resource folder once and keeps the relative paths in a set; find then
 * looks up data for names in that set alone. The content security policy and MIME types are
 * independent of any PageFiles object.
 */
#include "tervalo/shell/page_files.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <array>
#include <utility>

namespace tervalo::shell {
namespace {

// The relative path is empty or ends in a slash, so a child's name can be appended directly. The
// child "img/" is listed in turn with that prefix and yields names such as "img/logo.png".
bool list_folder(const std::string& folder, const std::string& relative, std::set<std::string>& files) {
  GError* error = nullptr;
  char** children = g_resources_enumerate_children((folder + "/" + relative).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (children == nullptr) {
    g_clear_error(&error);
    return false;
  }
  for (char** child = children; *child != nullptr; ++child) {
    std::string name = relative + *child;
    // GResource marks a subfolder by a trailing slash on its name.
    if (name.ends_with('/')) {
      list_folder(folder, name, files);
    } else {
      files.insert(std::move(name));
    }
  }
  g_strfreev(children);
  return true;
}

}  // namespace

const std::string& content_security_policy() {
  // Built on the first call and then shared. script-src has no 'unsafe-inline', so inline scripts
  // in a page do not run, and connect-src limits fetches to the bridge's paths.
  static const std::string policy = fmt::format(
      "default-src 'self' {0}{1}; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; connect-src {0}{1}; object-src 'none'; base-uri 'none'",
      page_origin, ipc_path_prefix);
  return policy;
}

std::string_view mime_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [extension, type] : types) {
    // The match is case-sensitive, so "A.PNG" gets the fallback type. The leading dot keeps
    // "a.mjs" from matching ".js".
    if (file_name.ends_with(extension)) {
      return type;
    }
  }
  return "application/octet-stream";
}

std::expected<PageFiles, std::string> PageFiles::open(std::string resource_folder) {
  PageFiles pages;
  pages.folder_ = std::move(resource_folder);
  if (!list_folder(pages.folder_, "", pages.files_) || pages.files_.empty()) {
    return std::unexpected(fmt::format("no embedded page files under {}", pages.folder_));
  }
  return pages;
}

// Returns a reference that the caller must release, or null when there is no such file.
GBytes* PageFiles::find(std::string_view url_path) const {
  if (!url_path.starts_with('/')) {
    return nullptr;
  }
  const std::string relative(url_path.substr(1));
  // The path must match a listed name exactly: "/" leaves an empty name and finds nothing, and
  // percent escapes are not decoded.
  if (!files_.contains(relative)) {
    return nullptr;
  }
  return g_resources_lookup_data((folder_ + "/" + relative).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace tervalo::shell
