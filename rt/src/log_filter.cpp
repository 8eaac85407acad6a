/*
 * Parses a comma-separated log filter and answers which level a target gets. A bare level sets the
 * default; target=level adds a directive, and a lookup picks the longest directive whose path
 * covers the target. Parsing refuses the whole text at the first bad directive, so no half-read
 * filter is returned.
 */
#include "tervalo/rt/log_filter.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace tervalo::rt {
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 6> kLevels{{
      {"trace", spdlog::level::trace},
      {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},
      {"off", spdlog::level::off},
  }};
  for (const auto& [name, level] : kLevels) {
    // Only the input is folded to lower case, as the table already is; equal also demands the same
    // length, so "warning" does not match "warn".
    if (std::ranges::equal(text, name, [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        }))
      return level;
  }
  return std::nullopt;
}

// A module path: names of letters, digits and underscores joined by "::".
bool is_target(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = text.find("::", start);
    // After a trailing "::" the start equals the text's size, which substr accepts; the empty name
    // it yields refuses "a::".
    const std::string_view name = text.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (name.empty() || !std::ranges::all_of(name, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        }))
      return false;
    if (sep == std::string_view::npos) return true;
    start = sep + 2;
  }
}

bool governs(std::string_view prefix, std::string_view target) {
  // With prefix a::b, the targets a::b and a::b::c match, but a::bc does not.
  return target.starts_with(prefix) &&
         (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::"));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::expected<LogFilter, std::string> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  std::size_t start = 0;
  // With <=, an empty text or a trailing comma gives one last empty directive, which is skipped.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view directive = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;
    const std::size_t eq = directive.find('=');
    const bool bare = eq == std::string_view::npos;
    const std::string_view target = bare ? std::string_view() : trim(directive.substr(0, eq));
    // Splitting at the first '=' leaves "debug=x" as the level of info=debug=x, which is refused.
    const auto level = parse_level(bare ? directive : trim(directive.substr(eq + 1)));
    if (!level || (!bare && !is_target(target)))
      return std::unexpected("directiva de registro no válida: " + std::string(directive));
    if (bare) {
      filter.default_level_ = *level;
    } else {
      // Removing the earlier entry keeps targets unique, so the longest match in level_for has no
      // ties.
      std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == target; });
      filter.directives_.push_back({std::string(target), *level});
    }
    any = true;
  }
  if (!any) return std::unexpected(std::string("filtro de registro vacío"));
  return filter;
}

// The constant must parse, as the result is dereferenced unchecked.
LogFilter LogFilter::built_in() { return *parse(kBuiltInLogFilter); }

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    if (governs(d.target, target) && (!best || d.target.size() > best->target.size())) best = &d;
  }
  return best ? best->level : default_level_;
}

}  // namespace tervalo::rt
