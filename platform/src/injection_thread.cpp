/*
 * Carries input events from the calling threads to a single thread that applies them in the order
 * they were queued. ThreadInjector packs the event into a command, InjectionSender passes it to
 * the channel its copies share, and run() takes commands out one at a time for apply_event. The
 * mutex guards the queue and the two flags; the injector state is local to run(), so applying an
 * event does not hold up senders.
 */
#include "tervalo/platform/injection_thread.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform_log.hpp"
#include "thread_name.hpp"
#include "tervalo/platform/injection.hpp"

namespace tervalo::platform {

namespace detail {

// Unbounded FIFO with one receiver: the thread started with it. Owned by the senders; the last one
// to go closes it and waits for the thread.
class InjectionChannel {
 public:
  explicit InjectionChannel(InputSinkFactory factory) : factory_(std::move(factory)) {}

  void start() { thread_ = std::thread([this] { run(); }); }

  ~InjectionChannel() {
    {
      // Set under the lock: otherwise the thread could test the condition, miss both the change
      // and the notification, and sleep on while join() waits for it.
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
    // join() would throw on a channel whose thread was not started.
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  std::expected<void, std::string> send(InjectCommand command) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) {
        return std::unexpected(std::string(kInjectionThreadGoneText));
      }
      queue_.push_back(std::move(command));
    }
    ready_.notify_one();
    return {};
  }

 private:
  void run() {
    name_current_thread(kInjectionThreadName);
    InjectorState state;
    state.make_input_library = std::move(factory_);
    // An exception leaving a thread function ends the whole program; caught here, it ends only
    // this thread.
    try {
      while (auto command = next()) {
        if (auto r = apply_event(state, command->display, command->frame_width, command->frame_height,
                                 command->event);
            !r) {
          platform_log()->debug("entrada no aplicada ({}): {}", describe_event(command->event),
                                loggable_error(command->event, r.error()));
        }
      }
      release_all(state);
    } catch (const std::exception& e) {
      platform_log()->error("el hilo de inyección ha fallado: {}", e.what());
    }
    // Clearing the flag and the queue under one lock means no command can slip in afterwards. The
    // state, with its sink, is destroyed on this thread after the lock is let go.
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    queue_.clear();
  }

  std::optional<InjectCommand> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    // Empty after the wait means closed; commands queued before closing are still handed out
    // first.
    if (queue_.empty()) {
      return std::nullopt;
    }
    InjectCommand command = std::move(queue_.front());
    queue_.pop_front();
    return command;
  }

  InputSinkFactory factory_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<InjectCommand> queue_;
  bool closed_ = false;
  bool receiver_alive_ = true;
  std::thread thread_;
};

}  // namespace detail

std::expected<void, std::string> InjectionSender::send(InjectCommand command) const {
  return channel_->send(std::move(command));
}

InjectionSender spawn_injection_thread(InputSinkFactory make_input_library) {
  auto channel = std::make_shared<detail::InjectionChannel>(std::move(make_input_library));
  try {
    channel->start();
  } catch (const std::system_error&) {
    std::fputs("hilo de inyección\n", stderr);
    std::abort();
  }
  return InjectionSender(std::move(channel));
}

std::expected<void, std::string> ThreadInjector::inject(const proto::DisplayInfo& display, std::uint32_t frame_width,
                                                        std::uint32_t frame_height, const proto::InputEvent& event) {
  return sender_.send(InjectCommand{display, frame_width, frame_height, event});
}

}  // namespace tervalo::platform
