#include "viewer_channel_pump.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "channel_messages.hpp"
#include "frame_message.hpp"
#include "viewer_clipboard_jobs.hpp"

#include "tervalo/app/app_log.hpp"
#include "tervalo/app/crash_hook.hpp"

namespace tervalo::app {

namespace ve = core::viewer_event;

namespace {

enum class Next { more, end };

struct Pump {
  App& app;
  std::shared_ptr<SharedClipboardText> last_clipboard;
  std::shared_ptr<PageChannel> channel;

  // A refused send ends the loop, since later events would have no page to go to.
  Next sent(bool delivered) const { return delivered ? Next::more : Next::end; }

  asio::awaitable<Next> handle(ve::Waiting&) { co_return Next::more; }
  asio::awaitable<Next> handle(ve::Frame& e) { co_return sent(channel->send(encode_frame_message(e.frame))); }
  asio::awaitable<Next> handle(ve::Clipboard& e) {
    // Remembered first, so that the next sync does not send this text straight back.
    {
      // The lock covers the assignment alone. It must not be held over the co_await below, where
      // the coroutine may resume on another thread.
      std::lock_guard lock(last_clipboard->mutex);
      last_clipboard->text = e.text;
    }
    // Built before e.text is moved into the clipboard task.
    auto message = clipboard_message(e.text);
    auto written = co_await set_local_clipboard_task(app.state.host->platform(), app.runtime.blocking(),
                                                     std::move(e.text));
    // A failed local write is only logged; the page still gets the text.
    if (!written) app_log()->warn("no se pudo escribir el portapapeles local: {}", written.error());
    co_return sent(channel->send_json(message));
  }
  asio::awaitable<Next> handle(ve::Chat& e) { co_return sent(channel->send_json(chat_message(e))); }
  asio::awaitable<Next> handle(ve::DirListing& e) { co_return sent(channel->send_json(dir_message(e))); }
  asio::awaitable<Next> handle(ve::File& e) { co_return sent(channel->send_json(file_message(e))); }
  asio::awaitable<Next> handle(ve::Closed& e) {
    // The result is ignored because the loop ends here either way.
    channel->send_json(closed_message(e));
    co_return Next::end;
  }
};

}  // namespace

void remove_viewer_entry(AppState& state, std::uint32_t n) {
  // Declared outside the locked block, so the entry is destroyed after the lock is released and
  // its teardown does not run with the table locked. Removing a number that is already gone
  // changes nothing.
  std::optional<ViewerEntry> removed;
  {
    auto viewers = state.viewers.lock();
    if (auto node = viewers->extract(n)) removed.emplace(std::move(node.mapped()));
  }
}

asio::awaitable<void> viewer_channel_pump(App& app, std::uint32_t n, SessionEvents events,
                                          std::shared_ptr<SharedClipboardText> last_clipboard,
                                          std::shared_ptr<PageChannel> channel) {
  Pump pump{app, std::move(last_clipboard), std::move(channel)};
  while (auto event = co_await events.recv()) {
    const Next next = co_await std::visit([&pump](auto& e) { return pump.handle(e); }, *event);
    if (next == Next::end) break;
  }
  remove_viewer_entry(app.state, n);
}

void start_viewer_channel_pump(App& app, std::uint32_t n, SessionEvents events,
                               std::shared_ptr<SharedClipboardText> last_clipboard,
                               std::shared_ptr<PageChannel> channel) {
  rt::spawn(app.runtime.executor(),
            [&app, n, events = std::move(events), last_clipboard = std::move(last_clipboard),
             channel = std::move(channel)]() mutable -> asio::awaitable<void> {
              try {
                co_await viewer_channel_pump(app, n, std::move(events), std::move(last_clipboard), std::move(channel));
              } catch (...) {
                record_escaped_exception("viewer_channel_pump", std::current_exception());
                remove_viewer_entry(app.state, n);
              }
            })
      .detach();
}

}  // namespace tervalo::app
