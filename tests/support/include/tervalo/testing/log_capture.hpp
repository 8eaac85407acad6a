#pragma once

// Scoped changes to the process's logging, undone exactly when they end, so that tests sharing a
// process leave each other the logging they found.
//
//   LogCapture: the lines one logger writes meanwhile, formatted by `pattern`. It joins rt's fan-out
//   sink, whose members may change while other threads log, and raises the logger's level for a while.
//   ScopedLogConfiguration: a test that configures logging itself gets the previous configuration back
//   (declare it after whatever the test's sink writes into).

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tervalo/rt/log.hpp"

namespace tervalo::testing {

class LogCapture {
 public:
  explicit LogCapture(std::shared_ptr<spdlog::logger> logger, const std::string& pattern = "%v",
                      spdlog::level::level_enum level = spdlog::level::debug)
      : logger_(std::move(logger)),
        sink_(std::make_shared<OneLoggerSink>(logger_->name())),
        level_(logger_->level()) {
    sink_->set_pattern(pattern);
    rt::log_fanout().add_sink(sink_);
    logger_->set_level(level);
  }
  ~LogCapture() {
    logger_->set_level(level_);
    rt::log_fanout().remove_sink(sink_);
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
  // The last lines of one logger: the fan-out carries every logger's.
  class OneLoggerSink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit OneLoggerSink(std::string name) : name_(std::move(name)) {}

    std::vector<std::string> last_formatted() {
      std::lock_guard lock(mutex_);
      return {lines_.begin(), lines_.end()};
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (msg.logger_name != name_) return;
      spdlog::memory_buf_t formatted;
      formatter_->format(msg, formatted);
      if (lines_.size() == kKept) lines_.pop_front();
      lines_.emplace_back(formatted.data(), formatted.size());
    }
    void flush_() override {}

   private:
    static constexpr std::size_t kKept = 256;
    std::string name_;
    std::deque<std::string> lines_;
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<OneLoggerSink> sink_;
  spdlog::level::level_enum level_;
};

class ScopedLogConfiguration {
 public:
  ScopedLogConfiguration() : previous_(rt::log_configuration()) {}
  ~ScopedLogConfiguration() { rt::configure_logging(previous_.filter, std::move(previous_.sink)); }
  ScopedLogConfiguration(const ScopedLogConfiguration&) = delete;
  ScopedLogConfiguration& operator=(const ScopedLogConfiguration&) = delete;

 private:
  rt::LogConfiguration previous_;
};

}  // namespace tervalo::testing
