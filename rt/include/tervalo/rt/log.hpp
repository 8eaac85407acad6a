#pragma once

// One logger per target (the module path, such as "tervalo_remote_core::host"), all writing
// through the one sink and levelled by the one filter that the program configures at start.
//
//   rt::logger("tervalo_remote_core::host")->info("sesión iniciada session={}", id);
//
// Until configure_logging runs, loggers write through spdlog's default sinks under the built-in filter.

#include <memory>
#include <string_view>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include "tervalo/rt/log_filter.hpp"

namespace tervalo::rt {

// The registered logger of `target`, made on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Makes `sink` the only sink of every logger, present and future, with the line layout below, and
// levels each by `filter`. Called once at start, before other threads log. A null sink goes back
// to spdlog's default sinks.
void configure_logging(const LogFilter& filter, spdlog::sink_ptr sink);

// The filter and the sink in force (no sink until configure_logging), to put back after a change.
struct LogConfiguration {
  LogFilter filter = LogFilter::built_in();
  spdlog::sink_ptr sink;
};
LogConfiguration log_configuration();

// The one sink every logger writes through; it hands each line on to its members, the configured
// sink among them. Members may be added and removed while other threads log.
spdlog::sinks::dist_sink_mt& log_fanout();

// One line per event: "2026-01-02T03:04:05.678901Z  INFO tervalo_remote_app: message name=value".
// The time is UTC; control characters of the message are written as \x1b and the like, so that
// a peer's text can neither break a line nor carry terminal escapes.
std::unique_ptr<spdlog::formatter> log_line_formatter();

}  // namespace tervalo::rt
