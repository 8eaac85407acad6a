#include <string>
#include <utility>

#include "pending_reply.hpp"
#include "shell_impl.hpp"
#include "shim_script.hpp"

namespace tervalo::shell {
namespace {

void window_operation(Window& window, const std::string& name, const nlohmann::json& args, const Responder& responder) {
  Shell::Impl& shell = *window.shell;
  if (name == "window_close") {
    gtk_window_close(window.gtk_window);
    responder.resolve(nullptr);
  } else if (name == "window_set_fullscreen") {
    const auto on = args.find("fullscreen");
    if (on == args.end() || !on->is_boolean()) {
      responder.reject("fullscreen must be a boolean");
      return;
    }
    *on ? gtk_window_fullscreen(window.gtk_window) : gtk_window_unfullscreen(window.gtk_window);
    responder.resolve(nullptr);
  } else if (name == "ready") {
    window.shim_ready = true;
    for (const auto& [event, payload] : std::exchange(window.held_events, {})) {
      deliver_event(window, event, payload);
    }
    responder.resolve(nullptr);
  } else if (name == "window_is_fullscreen") {
    responder.resolve(window.fullscreen);
  } else if (name == "channel_open") {
    auto state = ChannelState::create(shell.ui);
    if (!state) {
      responder.reject("no channel could be opened");
      return;
    }
    responder.resolve(shell.channels.add(window.label, std::move(state)));
  } else if (name == "dialog_open") {
    open_file_dialog(window, args, responder);
  } else if (name == "reveal") {
    const auto path = args.find("path");
    if (path == args.end() || !path->is_string()) {
      responder.reject("path must be a text");
    } else if (!shell.options.on_reveal) {
      responder.reject("revealing files is not available");
    } else if (auto shown = shell.options.on_reveal(path->get<std::string>()); !shown) {
      responder.reject(shown.error());
    } else {
      responder.resolve(nullptr);
    }
  } else {
    responder.reject("unknown shell operation: " + name);
  }
}

}  // namespace

void handle_bridge_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  Responder responder(std::make_shared<PendingReply>(window.shell->ui, reply, jsc_value_get_context(message)));
  // Only the app's own pages may reach the back end.
  if (!is_page_uri(webkit_web_view_get_uri(window.view))) {
    responder.reject("refused: the page is not the application's");
    return;
  }
  // Stays null for a message that is not a string, and parse is told not to throw, so both cases
  // end in the malformed reply below.
  nlohmann::json request;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    request = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  const auto command = request.is_object() ? request.find("cmd") : request.end();
  if (!request.is_object() || command == request.end() || !command->is_string()) {
    responder.reject("malformed command message");
    return;
  }
  const auto args_field = request.find("args");
  // Missing args become an empty object, so window operations can look fields up in it. Args of
  // another JSON kind are refused for those operations but handed to on_command as they came.
  nlohmann::json args = args_field == request.end() ? nlohmann::json::object() : std::move(*args_field);
  const std::string name = command->get<std::string>();
  if (name.starts_with(shell_command_prefix)) {
    if (!args.is_object()) {
      responder.reject("malformed command message");
      return;
    }
    window_operation(window, name.substr(shell_command_prefix.size()), args, responder);
  } else if (window.shell->options.on_command) {
    // The handler may keep the responder after this call returns, so nothing here may use it
    // again.
    window.shell->options.on_command(window.label, name, std::move(args), std::move(responder));
  } else {
    responder.reject("unknown command: " + name);
  }
}

}  // namespace tervalo::shell
