#pragma once

// The viewer's input events go through one operating-system thread per session, which attaches the
// display being streamed and the last frame's size and hands them to the injector.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tervalo/core/host_session_state.hpp"
#include "tervalo/platform/platform.hpp"
#include "tervalo/proto/input_event.hpp"

namespace tervalo::core {

// Linux keeps thread names to 15 bytes; this one fits whole.
inline constexpr const char* kInputThreadName = "tervalo-entrada";

namespace detail {
struct InputQueueCore;
}

// The sending end of a session's input queue. Move-only: dropping it closes the queue and waits
// for the thread to hand over what was queued before and end, so nothing of the session outlives
// it on that thread.
class InputSender {
 public:
  InputSender(std::shared_ptr<detail::InputQueueCore> core, std::thread thread)
      : core_(std::move(core)), thread_(std::move(thread)) {}
  InputSender(InputSender&&) noexcept = default;
  InputSender& operator=(InputSender&& other) noexcept;
  InputSender(const InputSender&) = delete;
  InputSender& operator=(const InputSender&) = delete;
  ~InputSender();

  // False (the event dropped) once the thread has ended.
  bool send(proto::InputEvent event);

 private:
  void close();
  std::shared_ptr<detail::InputQueueCore> core_;
  std::thread thread_;
};

// Starts "tervalo-entrada"; the program stops with "hilo de entrada" when the thread cannot start.
InputSender spawn_input_thread(std::shared_ptr<platform::Platform> platform, std::shared_ptr<HostSessionState> state);

}  // namespace tervalo::core
