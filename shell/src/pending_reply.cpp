#include "pending_reply.hpp"

#include <webkit2/webkit2.h>

#include "tervalo/shell/responder.hpp"

namespace tervalo::shell {
namespace {

// Main thread: answers the page and lets go of WebKit's objects.
void finish(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& text) {
  if (ok) {
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  }
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

}  // namespace

PendingReply::PendingReply(std::shared_ptr<UiQueue> queue, WebKitScriptMessageReply* message_reply, JSCContext* js)
    : ui(std::move(queue)), reply(webkit_script_message_reply_ref(message_reply)), context(JSC_CONTEXT(g_object_ref(js))) {}

PendingReply::~PendingReply() { complete(false, "the command ended without an answer"); }

void PendingReply::complete(bool ok, std::string text) {
  if (done.exchange(true)) {
    return;
  }
  // When the main loop is gone the page is gone too; WebKit's objects are then left to exit.
  ui->post([reply = reply, context = context, ok, text = std::move(text)] { finish(reply, context, ok, text); });
}

void Responder::resolve(const nlohmann::json& result) const {
  pending_->complete(true, result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::reject(std::string error) const { pending_->complete(false, std::move(error)); }

bool Responder::completed() const { return pending_->completed(); }

}  // namespace tervalo::shell
