/*
 * Calls are appended to public lists or answered from values a test sets beforehand. The pump may
 * call from the runtime's threads while a test looks on, so each class guards its lists with its
 * own mutex, and a test that reads them directly meanwhile must lock it too. open_channel links
 * the two classes: it files a channel under its label and id, channel() hands that same object to
 * the application, and the test reads what was sent.
 */
#pragma once

// A Ui that records what the application asked of it, for tests without windows.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tervalo/app/ui.hpp"

namespace tervalo::app::testing {

// Binary and JSON messages go to separate lists, and order tells how they were interleaved: a JSON
// message followed by two binary ones leaves {false, true, true}.
class RecordingChannel : public PageChannel {
 public:
  bool send(std::vector<std::uint8_t> bytes) override {
    std::lock_guard lock(mutex);
    // A page that has gone refuses the message and nothing is recorded.
    if (gone) return false;
    binary.push_back(std::move(bytes));
    order.push_back(true);
    return true;
  }
  bool send_json(const nlohmann::json& message) override {
    std::lock_guard lock(mutex);
    if (gone) return false;
    json.push_back(message);
    order.push_back(false);
    return true;
  }

  std::mutex mutex;
  bool gone = false;  // set by a test: the page has gone
  std::vector<std::vector<std::uint8_t>> binary;
  std::vector<nlohmann::json> json;
  std::vector<bool> order;  // true for a binary message
};

struct EmittedEvent {
  std::string label;
  std::string event;
  nlohmann::json payload;
};

class RecordingUi : public Ui {
 public:
  void emit(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({label, event, payload});
  }
  // Runs at once: tests play the UI thread themselves.
  void post(std::function<void()> operation) override { operation(); }
  std::shared_ptr<PageChannel> channel(const std::string& label, std::uint64_t id) override {
    std::lock_guard lock(mutex);
    auto it = channels.find({label, id});
    // Label and id must both match: a channel opened by one window is not found under another's
    // label.
    return it == channels.end() ? nullptr : it->second;
  }
  bool was_chosen_in_dialog(const std::string& label, const std::string& path) override {
    std::lock_guard lock(mutex);
    return chosen.contains({label, path});
  }
  std::expected<void, std::string> open_window(const NewWindow& window) override {
    std::lock_guard lock(mutex);
    // A refused window is not recorded, unlike a refused autostart change, which is listed before
    // the error is returned.
    if (refuse_windows) return std::unexpected(std::string("sin pantalla"));
    windows.push_back(window);
    return {};
  }
  void close_window(const std::string& label) override {
    std::lock_guard lock(mutex);
    closed_windows.push_back(label);
  }
  void hide_window(const std::string& label) override {
    std::lock_guard lock(mutex);
    hidden_windows.push_back(label);
  }
  void show_main_window(bool focus) override {
    std::lock_guard lock(mutex);
    main_shown.push_back(focus);
  }
  std::expected<void, std::string> set_autostart(bool enabled) override {
    std::lock_guard lock(mutex);
    autostart.push_back(enabled);
    if (refuse_autostart) return std::unexpected(std::string("sin permiso"));
    return {};
  }
  void exit(int status) override {
    std::lock_guard lock(mutex);
    // The process goes on; a later call overwrites the status.
    exit_status = status;
  }

  // A page of `label` opened channel `id`.
  std::shared_ptr<RecordingChannel> open_channel(const std::string& label, std::uint64_t id) {
    auto channel = std::make_shared<RecordingChannel>();
    std::lock_guard lock(mutex);
    // Opening the same label and id again replaces the entry, while holders of the earlier channel
    // keep theirs.
    channels[{label, id}] = channel;
    return channel;
  }
  // Returns copies, so the caller can examine them without the lock while more events arrive.
  std::vector<EmittedEvent> events_named(const std::string& event) {
    std::lock_guard lock(mutex);
    std::vector<EmittedEvent> found;
    for (const auto& e : events) {
      if (e.event == event) found.push_back(e);
    }
    return found;
  }

  std::mutex mutex;
  std::vector<EmittedEvent> events;
  std::vector<NewWindow> windows;
  std::vector<std::string> closed_windows;
  std::vector<std::string> hidden_windows;
  std::vector<bool> main_shown;  // one per call: whether it asked for the focus
  std::vector<bool> autostart;
  std::optional<int> exit_status;  // set once exit was asked for
  std::set<std::pair<std::string, std::string>> chosen;  // (label, path) a dialog returned
  std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<RecordingChannel>> channels;
  bool refuse_windows = false;
  bool refuse_autostart = false;
};

}  // namespace tervalo::app::testing
