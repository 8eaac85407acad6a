#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tervalo/platform/input_sink.hpp"

namespace tervalo::platform::testing {

// Writes every facility call as one line, e.g. "move 10 20", "button 0 down", "scroll v -3",
// "key 30 up", "text abc", "clear text keys". Calls listed in `fail_on` fail with "falla".
struct SinkLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  // Compared with the whole line: "button 0 down" here fails the press but lets "button 0 up"
  // through.
  std::vector<std::string> fail_on;
  int created = 0;

  // Returns a copy, so the caller can inspect it unlocked while sinks go on writing.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class RecordingSink final : public InputSink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  std::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) override {
    return note(fmt::format("move {} {}", x, y));
  }
  std::expected<void, std::string> button(proto::MouseButtonKind b, bool down) override {
    return note(fmt::format("button {} {}", static_cast<int>(b), down ? "down" : "up"));
  }
  std::expected<void, std::string> scroll(WheelAxis axis, std::int32_t steps) override {
    return note(fmt::format("scroll {} {}", axis == WheelAxis::Vertical ? "v" : "h", steps));
  }
  // Keys by their Linux column, which every row has.
  std::expected<void, std::string> key(const KeyMapping& key, bool down) override {
    return note(fmt::format("key {} {}", key.linux_code.value_or(0), down ? "down" : "up"));
  }
  std::expected<void, std::string> type_text(std::string_view text) override {
    return note(fmt::format("text {}", text));
  }
  void clear_text_keys() override { (void)note("clear text keys"); }

 private:
  std::expected<void, std::string> note(std::string call) {
    std::lock_guard lock(log_->mutex);
    // A call that fails returns before push_back, so it leaves no line in the log.
    for (const auto& f : log_->fail_on) {
      if (call == f) {
        return std::unexpected(std::string("falla"));
      }
    }
    log_->calls.push_back(std::move(call));
    return {};
  }
  std::shared_ptr<SinkLog> log_;
};

inline InputSinkFactory recording_factory(std::shared_ptr<SinkLog> log) {
  return [log]() -> std::expected<std::unique_ptr<InputSink>, std::string> {
    {
      // Locked because sinks may be made on a thread other than the test's.
      std::lock_guard lock(log->mutex);
      ++log->created;
    }
    return std::make_unique<RecordingSink>(log);
  };
}

}  // namespace tervalo::platform::testing
