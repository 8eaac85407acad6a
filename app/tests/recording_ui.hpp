#pragma once

// A Ui that records what the application asked of it, for tests without windows. A thread of its
// own plays the UI thread: posts queue up for it, and a UI-thread-only call from any other thread
// fails the test.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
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
  RecordingUi() : thread_([this] { drain(); }) { ui_thread_ = thread_.get_id(); }
  ~RecordingUi() override { stop(); }
  RecordingUi(const RecordingUi&) = delete;
  RecordingUi& operator=(const RecordingUi&) = delete;

  void emit(const std::string& label, const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({label, event, payload});
  }
  void post(std::function<void()> operation) override { (void)enqueue(std::move(operation)); }
  bool is_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  std::shared_ptr<PageChannel> channel(const std::string& label, std::uint64_t id) override {
    std::lock_guard lock(mutex);
    auto it = channels.find({label, id});
    return it == channels.end() ? nullptr : it->second;
  }
  bool was_chosen_in_dialog(const std::string& label, const std::string& path) override {
    std::lock_guard lock(mutex);
    return chosen.contains({label, path});
  }
  std::expected<void, std::string> open_window(const NewWindow& window) override {
    expect_ui_thread("open_window");
    std::lock_guard lock(mutex);
    if (refuse_windows) return std::unexpected(std::string("sin pantalla"));
    windows.push_back(window);
    return {};
  }
  void close_window(const std::string& label) override {
    expect_ui_thread("close_window");
    std::lock_guard lock(mutex);
    closed_windows.push_back(label);
  }
  void hide_window(const std::string& label) override {
    expect_ui_thread("hide_window");
    std::lock_guard lock(mutex);
    hidden_windows.push_back(label);
  }
  void show_main_window(bool focus) override {
    expect_ui_thread("show_main_window");
    std::lock_guard lock(mutex);
    main_shown.push_back(focus);
  }
  std::expected<void, std::string> set_autostart(bool enabled) override {
    expect_ui_thread("set_autostart");
    std::lock_guard lock(mutex);
    autostart.push_back(enabled);
    if (refuse_autostart) return std::unexpected(std::string("sin permiso"));
    return {};
  }
  void exit(int status) override {
    expect_ui_thread("exit");
    std::lock_guard lock(mutex);
    exit_status = status;
  }

  // Runs `act` on the UI thread, as the shell runs its handlers there, and gives back its result.
  template <typename Act>
  std::invoke_result_t<Act&> on_ui_thread(Act act) {
    using Result = std::invoke_result_t<Act&>;
    std::promise<Result> done;
    auto result = done.get_future();
    const bool queued = enqueue([&act, &done] {
      try {
        if constexpr (std::is_void_v<Result>) {
          act();
          done.set_value();
        } else {
          done.set_value(act());
        }
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    if (!queued) throw std::logic_error("the UI thread has stopped");
    return result.get();
  }
  // Waits until what was posted before has run.
  void settle() {
    on_ui_thread([] {});
  }
  // Runs what is still queued, then ends the UI thread; later posts are dropped.
  void stop() {
    {
      std::lock_guard lock(queue_mutex_);
      stopped_ = true;
    }
    queue_ready_.notify_one();
    if (thread_.joinable()) thread_.join();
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

 private:
  bool enqueue(std::function<void()> operation) {
    {
      std::lock_guard lock(queue_mutex_);
      if (stopped_) return false;
      queue_.push_back(std::move(operation));
    }
    queue_ready_.notify_one();
    return true;
  }
  void expect_ui_thread(const char* what) const {
    if (!is_ui_thread()) ADD_FAILURE() << what << " was called off the UI thread";
  }
  void drain() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
      queue_ready_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto operation = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      operation();
      lock.lock();
    }
  }

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  std::thread::id ui_thread_;
  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace tervalo::app::testing
