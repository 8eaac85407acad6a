#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "tervalo/shell/ui_queue.hpp"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace tervalo::shell {

// One page message waiting for its answer. Holds the WebKit reply and the page's script context,
// both touched only on the main thread.
struct PendingReply {
  PendingReply(std::shared_ptr<UiQueue> ui, WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Any thread; only the first of these counts.
  void complete(bool ok, std::string text);
  bool completed() const { return done.load(); }

  std::shared_ptr<UiQueue> ui;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> done{false};
};

}  // namespace tervalo::shell
