#pragma once

// Which level each log target writes from, read from a text such as
// "info,tervalo_remote_core=info,tervalo_remote_app=debug":
//   - directives separated by commas, each `target=level` or a bare default level;
//   - a target governs its sub-modules (`tervalo_remote_core` governs `tervalo_remote_core::host`),
//     matched at `::` boundaries, the longest matching target winning;
//   - a target no directive names writes from the default level, or nothing when there is none.
// Levels: trace, debug, info, warn, error, off (any letter case).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace tervalo::rt {

inline constexpr std::string_view kBuiltInLogFilter = "info,tervalo_remote_core=info,tervalo_remote_app=debug";

class LogFilter {
 public:
  // Parses `text`; the error names the directive that does not parse.
  static std::expected<LogFilter, std::string> parse(std::string_view text);
  static LogFilter built_in();

  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    spdlog::level::level_enum level;
  };

  spdlog::level::level_enum default_level_ = spdlog::level::off;
  std::vector<Directive> directives_;
};

}  // namespace tervalo::rt
