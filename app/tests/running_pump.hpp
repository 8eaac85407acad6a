#pragma once

// The real host event pump of a test, on a queue the test feeds, until the end of the scope; and a
// short poll for what it does in its own time.

#include <chrono>
#include <functional>
#include <thread>

#include "tervalo/app/host_event_pump.hpp"
#include "tervalo/rt/runtime.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::app::testing {

class RunningPump {
 public:
  RunningPump(rt::Runtime& runtime, App& app, rt::Receiver<core::HostEvent> events)
      : runtime_(runtime), task_(runtime.spawn(host_event_pump(app, std::move(events)))) {}
  ~RunningPump() {
    task_.abort();
    (void)runtime_.block_on(task_.join());
  }
  RunningPump(const RunningPump&) = delete;
  RunningPump& operator=(const RunningPump&) = delete;

 private:
  rt::Runtime& runtime_;
  rt::Task<> task_;
};

// True once `done` holds, false after `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tervalo::app::testing
