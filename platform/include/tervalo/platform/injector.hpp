#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "tervalo/proto/input_event.hpp"
#include "tervalo/proto/records.hpp"

namespace tervalo::platform {

inline constexpr const char* kInjectionThreadGoneText = "el hilo de entrada ha terminado";

// One item of the injection queue: the event with the display it is meant for and the size of the
// frame in which the viewer produced it.
struct InjectCommand {
  proto::DisplayInfo display;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  proto::InputEvent event;
  bool operator==(const InjectCommand&) const = default;
};

// The input backend: queues an event for the injection thread; never waits, never touches the system.
// Called from each session's input thread ("tervalo-entrada") with the platform's input lock held,
// one event at a time.
class Injector {
 public:
  virtual ~Injector() = default;
  // Fails only when the event cannot be queued (the injection thread has ended); nothing is queued
  // then. Failures of the system itself are found by the injection thread and only logged.
  virtual std::expected<void, std::string> inject(const proto::DisplayInfo& display, std::uint32_t frame_width,
                                                  std::uint32_t frame_height, const proto::InputEvent& event) = 0;
};

}  // namespace tervalo::platform
