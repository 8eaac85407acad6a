#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _GSource GSource;

namespace tervalo::shell {

// The one way other threads reach the GTK main thread: operations posted here run there, in order,
// from one main-loop source. Posting never blocks on the main thread and never calls GTK.
class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  // Attaches to the default main context; call on the main thread.
  static std::shared_ptr<UiQueue> attach();
  ~UiQueue();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // Any thread. False once the queue is detached (the operation is then dropped).
  bool post(std::function<void()> operation);
  // Main thread: stops running operations and drops those still waiting.
  void detach();

 private:
  UiQueue() = default;
  void run_pending();

  std::mutex mutex_;
  std::vector<std::function<void()>> pending_;
  GSource* source_ = nullptr;
  bool detached_ = false;
};

}  // namespace tervalo::shell
