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
#include "tervalo/rt/blocking.hpp"

namespace tervalo::core {

// Linux keeps thread names to 15 bytes; this one fits whole.
inline constexpr const char* kInputThreadName = "tervalo-entrada";

namespace detail {
struct InputQueueCore;
}

// The sending end of a session's input queue. Move-only: dropping it closes the queue; the thread
// hands over what was queued before and ends on its own. It is joined on the blocking pool, so a
// slow injector never holds the runtime worker that drops the sender.
class InputSender {
 public:
  InputSender(std::shared_ptr<detail::InputQueueCore> core, std::jthread thread, rt::BlockingPool& pool)
      : core_(std::move(core)), thread_(std::move(thread)), pool_(&pool) {}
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
  std::jthread thread_;
  rt::BlockingPool* pool_;
};

// Starts "tervalo-entrada"; the program stops with "hilo de entrada" when the thread cannot start.
InputSender spawn_input_thread(std::shared_ptr<platform::Platform> platform, std::shared_ptr<HostSessionState> state,
                               rt::BlockingPool& pool);

}  // namespace tervalo::core
