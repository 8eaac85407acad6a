/*
 * Turns a text/uri-list into local file paths, in the order of the list. Lines are split off one
 * at a time, comments and blank lines are skipped, and local_path accepts only file URIs whose
 * host is empty or localhost. Entries that do not qualify are dropped without an error.
 */
#include "tervalo/platform/x11/uri_list.hpp"

#include <optional>

#include "tervalo/proto/hex.hpp"

namespace tervalo::platform::x11 {
namespace {

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "%20" gives 2 * 16 + 0 = 32, a space; an incomplete or non-hex escape such as "%4" stays as
    // written.
    if (s[i] == '%' && i + 2 < s.size() && proto::hex_digit_value(s[i + 1]) >= 0 && proto::hex_digit_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(proto::hex_digit_value(s[i + 1]) * 16 + proto::hex_digit_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
    // A zero byte, raw or from "%00", rejects the entry, since C file functions would cut the path
    // there.
    if (out.back() == '\0') {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> local_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || uri.substr(0, kScheme.size()) != kScheme) {
    return std::nullopt;
  }
  auto rest = uri.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const auto host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") {
    return std::nullopt;
  }
  return percent_decode(rest.substr(slash));
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    const auto end = list.find('\n');
    auto line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (auto path = local_path(line)) {
      paths.push_back(std::move(*path));
    }
  }
  return paths;
}

}  // namespace tervalo::platform::x11
