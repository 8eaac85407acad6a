/*
 * Runs operations posted from other threads on GLib's default main context, in the order they were
 * posted. post stores the operation under the mutex and makes the source ready; the dispatch then
 * has run_pending take the whole list and run it. After detach, post returns false, and operations
 * still waiting are discarded unrun.
 */
#include "tervalo/shell/ui_queue.hpp"

#include <glib.h>

namespace tervalo::shell {
namespace {

struct QueueSource {
  GSource base;
  UiQueue* queue;
};

}  // namespace

// The source carries no fd of its own: a post marks it ready and wakes the context.
std::shared_ptr<UiQueue> UiQueue::attach() {
  std::shared_ptr<UiQueue> queue(new UiQueue());
  static GSourceFuncs funcs = {
      .prepare = [](GSource* s, gint* timeout) -> gboolean {
        *timeout = -1;
        return g_source_get_ready_time(s) == 0;
      },
      .check = [](GSource* s) -> gboolean { return g_source_get_ready_time(s) == 0; },
      .dispatch = [](GSource* s, GSourceFunc, gpointer) -> gboolean {
        // Cleared before the list is taken: a post made while the operations run sets it again,
        // and clearing afterwards would lose that wake-up.
        g_source_set_ready_time(s, -1);
        reinterpret_cast<QueueSource*>(s)->queue->run_pending();
        return G_SOURCE_CONTINUE;
      },
      .finalize = nullptr,
      .closure_callback = nullptr,
      .closure_marshal = nullptr,
  };
  GSource* source = g_source_new(&funcs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source)->queue = queue.get();
  g_source_set_ready_time(source, -1);
  g_source_set_name(source, "tervalo-ui-queue");
  g_source_attach(source, nullptr);
  queue->source_ = source;
  return queue;
}

UiQueue::~UiQueue() { detach(); }

bool UiQueue::post(std::function<void()> operation) {
  std::lock_guard lock(mutex_);
  if (detached_) {
    return false;
  }
  pending_.push_back(std::move(operation));
  // g_source_set_ready_time is thread-safe and wakes the owning context.
  if (pending_.size() == 1) {
    g_source_set_ready_time(source_, 0);
  }
  return true;
}

void UiQueue::run_pending() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
  }
  // Run without the mutex, so an operation may itself post; that one waits for the next dispatch.
  for (auto& operation : batch) {
    operation();
  }
}

void UiQueue::detach() {
  // Declared outside the lock's scope so that the operations, and whatever they captured, are
  // destroyed after the mutex is free.
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (detached_) {
      return;
    }
    detached_ = true;
    dropped.swap(pending_);
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
}

}  // namespace tervalo::shell
