#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channel_state.hpp"
#include "tervalo/shell/page_files.hpp"
#include "tervalo/shell/shell.hpp"
#include "tervalo/shell/ui_queue.hpp"

namespace tervalo::shell {

struct Window {
  Shell::Impl* shell = nullptr;
  std::string label;
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool fullscreen = false;
  // Events sent before the page's shim is there to take them wait here until it says it is: the
  // shim keeps each for the page's first listener of it.
  bool shim_ready = false;
  std::vector<std::pair<std::string, std::string>> held_events;  // name, payload as JSON text
};

// Events held for a page whose shim never comes stop here.
inline constexpr std::size_t max_held_events = 256;

// The channels of every window, reachable from any thread.
class ChannelRegistry {
 public:
  std::uint64_t add(const std::string& label, std::shared_ptr<ChannelState> state);
  std::shared_ptr<ChannelState> find(const std::string& label, std::uint64_t id) const;
  // Main thread: ends and forgets every channel of the window.
  void close_all(const std::string& label);

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<ChannelState>> channels_;
};

// The paths file dialogs returned, per window label.
class ChosenPaths {
 public:
  void add(const std::string& label, const std::string& path);
  bool contains(const std::string& label, const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> paths_;
};

struct Shell::Impl {
  std::thread::id main_thread = std::this_thread::get_id();
  ShellOptions options;
  std::shared_ptr<UiQueue> ui;
  PageFiles pages;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows;
  ChannelRegistry channels;
  ChosenPaths chosen;

  Window* find(const std::string& label) const;
  std::expected<void, std::string> open_window(const WindowConfig& config);
  // A window's page is going away: its channels end.
  void page_gone(Window& window);
  void window_destroyed(Window& window);
};

// Main-thread-only code starts with this. In debug builds a call from another thread ends the
// process, naming the function; release builds check nothing.
void expect_main_thread(const Shell::Impl& shell, const char* what);
// Serves the page files and the channel streams of the app scheme.
void register_page_scheme(Shell::Impl& shell);
// Handles one message a window's page posted to the bridge.
void handle_bridge_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply);
// Shows the file dialog of a window and answers with the paths chosen.
void open_file_dialog(Window& window, const nlohmann::json& args, Responder responder);
// Calls the page's event listeners, when the window shows a page of ours.
void deliver_event(Window& window, const std::string& event, const std::string& payload_text);
// Whether a URI belongs to the pages' origin.
bool is_page_uri(const char* uri);

}  // namespace tervalo::shell
