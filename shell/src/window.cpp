#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "shell_impl.hpp"
#include "shim_script.hpp"

namespace tervalo::shell {
namespace {

// TRUE means that the decision has been made here; FALSE leaves it to WebKit's default, which is
// how page navigations and resource responses go through.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (!is_page_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Whether the kernel offers a GPU for rendering (a DRM render node).
bool has_render_node() {
  // A missing or unreadable /dev/dri sets ec, which ends the loop at once and counts as no GPU;
  // nothing is thrown for it.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    window.shim_ready = false;
    window.shell->page_gone(window);
  }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  window.shell->page_gone(window);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  handle_bridge_message(*static_cast<Window*>(data), message, reply);
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  const auto& handler = window.shell->options.on_window_event;
  // TRUE stops GTK from destroying the window. Without a handler the result is false and the
  // window closes.
  return handler && handler(window.label, WindowEvent::close_requested) == CloseDecision::prevent;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  window.shell->window_destroyed(window);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Window*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// The script goes only into the top frame of pages under page_origin, before their own scripts
// run. The signal is connected before the message handler is registered, so no message can arrive
// unheard. The caller owns the returned reference.
WebKitUserContentManager* content_manager_for(Window& window) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string origin_pattern = std::string(page_origin) + "/*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(shim_script(window.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-with-reply-received::") + bridge_handler_name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler_name, nullptr);
  return content;
}

WebKitWebView* view_for(Shell::Impl& shell, Window& window) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU, compositing only adds a hand-over of every finished frame to the window: it
  // measured about 35 ms more from a frame's arrival to its pixels on the screen.
  static const bool gpu = has_render_node();
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "user-content-manager",
                                            window.content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &window);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  return view;
}

}  // namespace

// Refuses an empty or used label and an unknown page before anything is created, so a refusal
// leaves nothing to undo.
std::expected<void, std::string> Shell::Impl::open_window(const WindowConfig& config) {
  if (config.label.empty() || windows.contains(config.label)) {
    return std::unexpected(fmt::format("a window labelled \"{}\" cannot be opened", config.label));
  }
  if (!pages.files().contains(config.page)) {
    return std::unexpected(fmt::format("no page file {}", config.page));
  }
  // The signal handlers keep a raw pointer to the Window, so its address must not change: the map
  // takes over the unique_ptr, not the object. The label is set before the content manager is
  // made, as shim_script takes it, and the content manager before the view that is built with it.
  auto owned = std::make_unique<Window>();
  Window& window = *owned;
  window.shell = this;
  window.label = config.label;
  window.content = content_manager_for(window);
  window.view = view_for(*this, window);

  window.gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window.gtk_window, config.title.c_str());
  gtk_window_set_default_size(window.gtk_window, config.size.width, config.size.height);
  if (config.minimum_size) {
    GdkGeometry geometry{};
    geometry.min_width = config.minimum_size->width;
    geometry.min_height = config.minimum_size->height;
    gtk_window_set_geometry_hints(window.gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.centred) {
    gtk_window_set_position(window.gtk_window, GTK_WIN_POS_CENTER);
  }
  gtk_container_add(GTK_CONTAINER(window.gtk_window), GTK_WIDGET(window.view));
  g_signal_connect(window.gtk_window, "delete-event", G_CALLBACK(on_delete), &window);
  g_signal_connect(window.gtk_window, "destroy", G_CALLBACK(on_destroy), &window);
  g_signal_connect(window.gtk_window, "window-state-event", G_CALLBACK(on_window_state), &window);
  windows.emplace(config.label, std::move(owned));

  webkit_web_view_load_uri(window.view, fmt::format("{}/{}", page_origin, config.page).c_str());
  gtk_widget_show(GTK_WIDGET(window.view));
  if (config.visible) {
    gtk_window_present(window.gtk_window);
  }
  return {};
}

void Shell::Impl::page_gone(Window& window) { channels.close_all(window.label); }

// Runs from the destroy signal. The label is copied because the erase destroys the Window that
// holds it, and the application is told last, when the label is free for a new window.
void Shell::Impl::window_destroyed(Window& window) {
  const std::string label = window.label;
  page_gone(window);
  // Other references may keep these objects alive for longer than the Window, and a handler left
  // connected would then get a dangling pointer.
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.gtk_window, &window);
  g_object_unref(window.content);
  windows.erase(label);
  if (options.on_window_event) {
    options.on_window_event(label, WindowEvent::destroyed);
  }
}

}  // namespace tervalo::shell
