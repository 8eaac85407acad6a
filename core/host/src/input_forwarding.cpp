/*
 * Carries input events from a session to a dedicated thread that injects them into the platform.
 * The sender and the thread share one queue core: send() pushes and signals, the thread takes
 * events in order and injects them without holding the queue's mutex. Closing the sender lets the
 * thread finish what is queued and end, and its join is handed to a blocking pool.
 */
#include "tervalo/core/input_forwarding.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include <asio/post.hpp>

#include "tervalo/core/host_log.hpp"
#include "tervalo/platform/injection.hpp"

namespace tervalo::core {

namespace detail {
struct InputQueueCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<proto::InputEvent> events;
  // Both flags are read and written under the mutex, like the queue.
  bool sender_open = true;
  bool receiver_open = true;
};
}  // namespace detail

namespace {

// Blocks for the next event; nullopt once the sender is gone and everything queued was taken.
std::optional<proto::InputEvent> next_event(detail::InputQueueCore& core) {
  std::unique_lock lock(core.mutex);
  core.ready.wait(lock, [&] { return !core.events.empty() || !core.sender_open; });
  // Reached with an empty queue only after the sender closed, so events queued before the close
  // are still delivered.
  if (core.events.empty()) return std::nullopt;
  proto::InputEvent event = std::move(core.events.front());
  core.events.pop_front();
  return event;
}

void input_forward_loop(const std::shared_ptr<detail::InputQueueCore>& core, platform::Platform& platform,
                        const HostSessionState& state) {
  while (auto event = next_event(*core)) {
    // Looked up anew for each event, so a display change applies to events still in the queue;
    // while the display is unknown, events are dropped.
    const auto display = state.display(state.current_display);
    if (!display) continue;
    const FrameSize size = state.frame_size();
    auto injector = platform.input_backend.lock();
    if (auto injected = injector->inject(*display, size.width, size.height, *event); !injected)
      host_log()->debug("error al inyectar entrada ({}): {}", platform::describe_event(*event),
                        platform::loggable_error(*event, injected.error()));
  }
  std::lock_guard lock(core->mutex);
  core->receiver_open = false;
}

}  // namespace

InputSender& InputSender::operator=(InputSender&& other) noexcept {
  if (this != &other) {
    // Ends this sender's own thread first; otherwise the assignment to thread_ below would join it
    // right here, blocking the caller.
    close();
    core_ = std::move(other.core_);
    thread_ = std::move(other.thread_);
    pool_ = other.pool_;
  }
  return *this;
}

InputSender::~InputSender() { close(); }

void InputSender::close() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    // Must come before the join: the loop takes no stop token, so this flag is its only way out.
    core_->sender_open = false;
  }
  core_->ready.notify_one();
  // An empty core marks the sender as closed: a second close() does nothing and send() returns
  // false.
  core_.reset();
  // A jthread joins when it goes: on the pool once the job has run, or wherever a stopped pool
  // drops the job.
  asio::post(pool_->executor(), [thread = std::move(thread_)] {});
}

bool InputSender::send(proto::InputEvent event) {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_open) return false;
    core_->events.push_back(std::move(event));
  }
  core_->ready.notify_one();
  return true;
}

InputSender spawn_input_thread(std::shared_ptr<platform::Platform> platform, std::shared_ptr<HostSessionState> state,
                               rt::BlockingPool& pool) {
  auto core = std::make_shared<detail::InputQueueCore>();
  std::jthread thread;
  try {
    thread = std::jthread([core, platform = std::move(platform), state = std::move(state)] {
      pthread_setname_np(pthread_self(), kInputThreadName);
      input_forward_loop(core, *platform, *state);
    });
  } catch (const std::system_error&) {
    // Failing to start the thread ends the process; no caller has to handle a session without one.
    std::fputs("hilo de entrada\n", stderr);
    std::abort();
  }
  return InputSender(std::move(core), std::move(thread), pool);
}

}  // namespace tervalo::core
