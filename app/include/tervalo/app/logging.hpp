#pragma once

// The program's logging, set up once at start: the filter from TERVALO_LOG (else the built-in
// one) and exactly one sink, app.log in the log folder or else standard output.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tervalo::app {

inline constexpr std::string_view kLogFilterVariable = "TERVALO_LOG";

// app.log is renamed to app.1.log (replacing the one before) once the next line would take it past
// this size, so the folder never holds more than twice the cap.
inline constexpr std::size_t kAppLogCap = 10 * 1024 * 1024;

enum class LogSink { app_log, colour_console, plain_console };

// The two variables that steer logging, as the process has them.
struct LogEnvironment {
  std::optional<std::string> filter;    // TERVALO_LOG
  std::optional<std::string> no_color;  // NO_COLOR

  static LogEnvironment of_process();
};

// Installs the filter and the sink for every logger of the program and tells which sink it chose.
LogSink init_logging(const std::optional<std::filesystem::path>& log_folder,
                     const LogEnvironment& environment = LogEnvironment::of_process(),
                     std::size_t app_log_cap = kAppLogCap);

}  // namespace tervalo::app
