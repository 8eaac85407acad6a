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

#include "tervalo/rt/log_filter.hpp"

namespace tervalo::rt {

// The registered logger of `target`, made on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Makes `sink` the only sink of every logger, present and future, with the line layout below, and
// levels each by `filter`. Called once at start, before other threads log.
void configure_logging(const LogFilter& filter, spdlog::sink_ptr sink);

// One line per event: "2026-01-02T03:04:05.678901Z  INFO tervalo_remote_app: message name=value".
// The time is UTC; control characters of the message are written as \x1b and the like, so that
// a peer's text can neither break a line nor carry terminal escapes.
std::unique_ptr<spdlog::formatter> log_line_formatter();

}  // namespace tervalo::rt
