/*
 * Picks the log's filter and destination and hands both to the runtime's logging. The environment
 * is read into a LogEnvironment beforehand, and init_logging works from that value alone. The
 * rotating app.log comes first; the console takes over when no folder is given or the file cannot
 * be opened.
 */
#include "tervalo/app/logging.hpp"

#include <cstdlib>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "tervalo/rt/log.hpp"

namespace tervalo::app {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

spdlog::sink_ptr open_app_log(const std::filesystem::path& folder, std::size_t cap) {
  try {
    // One rotated file is kept beside the current one, so the two together take about twice the
    // cap.
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>((folder / "app.log").string(), cap, 1);
  } catch (const spdlog::spdlog_ex&) {
    return nullptr;
  }
}

}  // namespace

LogEnvironment LogEnvironment::of_process() {
  return {variable(kLogFilterVariable.data()), variable("NO_COLOR")};
}

LogSink init_logging(const std::optional<std::filesystem::path>& log_folder, const LogEnvironment& environment,
                     std::size_t app_log_cap) {
  std::optional<rt::LogFilter> filter;
  // A filter that does not parse is dropped, and the built-in one applies as if the variable were
  // unset.
  if (environment.filter) {
    if (auto parsed = rt::LogFilter::parse(*environment.filter)) filter = std::move(*parsed);
  }
  if (!filter) filter = rt::LogFilter::built_in();

  spdlog::sink_ptr sink = log_folder ? open_app_log(*log_folder, app_log_cap) : nullptr;
  LogSink chosen = LogSink::app_log;
  if (!sink) {
    // An empty NO_COLOR counts as unset: `NO_COLOR=` keeps the colour, `NO_COLOR=1` turns it off.
    const bool colour = !environment.no_color || environment.no_color->empty();
    chosen = colour ? LogSink::colour_console : LogSink::plain_console;
    sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(colour ? spdlog::color_mode::always
                                                                        : spdlog::color_mode::never);
  }
  rt::configure_logging(*filter, std::move(sink));
  return chosen;
}

}  // namespace tervalo::app
