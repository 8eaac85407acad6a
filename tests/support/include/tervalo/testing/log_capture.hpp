/*
 * Attaches an extra ring-buffer sink to a logger for the lifetime of the object and lowers or
 * raises the logger's level to the wanted one. lines() returns what the sink holds, and
 * line_starting() polls lines() until a match or the deadline. Destruction takes the sink off and
 * puts the former level back.
 */
#pragma once

// The lines one logger writes while a test runs, formatted by `pattern`.

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tervalo::testing {

class LogCapture {
 public:
  // level_ is read through logger_, so logger_ must stay declared before it. The buffer keeps the
  // newest 256 lines; with 300 logged, the first 44 are gone.
  explicit LogCapture(std::shared_ptr<spdlog::logger> logger, const std::string& pattern = "%v",
                      spdlog::level::level_enum level = spdlog::level::debug)
      : logger_(std::move(logger)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)),
        level_(logger_->level()) {
    sink_->set_pattern(pattern);
    logger_->sinks().push_back(sink_);
    logger_->set_level(level);
  }
  ~LogCapture() {
    // Removes this capture's sink by pointer identity, leaving the logger's other sinks in place.
    std::erase(logger_->sinks(), std::shared_ptr<spdlog::sinks::sink>(sink_));
    logger_->set_level(level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far, without its line end.
  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return out;
  }

  // Waits up to `limit` for a line starting with `prefix`.
  std::optional<std::string> line_starting(std::string_view prefix,
                                           std::chrono::milliseconds limit = std::chrono::seconds(3)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const auto& line : lines())
        if (line.starts_with(prefix)) return line;
      // Checked after the search, so even a zero limit looks through the lines once.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

}  // namespace tervalo::testing
