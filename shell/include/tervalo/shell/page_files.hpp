#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

typedef struct _GBytes GBytes;

namespace tervalo::shell {

// The origin the pages are served from and the path under it that the IPC endpoints use.
inline constexpr std::string_view page_scheme = "app";
inline constexpr std::string_view page_origin = "app://localhost";
inline constexpr std::string_view ipc_path_prefix = "/__ipc/";

// The content security policy header every served response carries.
const std::string& content_security_policy();
// The MIME type served for a file name, by its extension.
std::string_view mime_type_for(std::string_view file_name);

// The embedded page files (a GResource folder): an exact allow-list of the files it holds.
class PageFiles {
 public:
  // Lists every file under the resource folder (e.g. "/tervalo/pages").
  static std::expected<PageFiles, std::string> open(std::string resource_folder);

  // The file for a URL path as requested ("/index.html"), or null when it is not one of the files.
  // The path is matched exactly as sent: no decoding, no dot segments, no query.
  GBytes* find(std::string_view url_path) const;
  const std::set<std::string>& files() const { return files_; }

 private:
  std::string folder_;
  std::set<std::string> files_;
};

}  // namespace tervalo::shell
