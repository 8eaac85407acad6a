/*
 * Polls the host's clipboard on the blocking pool and sends new text to the viewer, until a read
 * throws or the command queue closes.
 */
#include "tervalo/core/clipboard_watcher.hpp"

#include <optional>
#include <string>

#include "tervalo/rt/time.hpp"

namespace tervalo::core {

asio::awaitable<void> clipboard_watcher(std::shared_ptr<platform::Platform> platform, rt::BlockingPool& blocking,
                                        std::shared_ptr<HostSessionState> state, rt::Sender<SessionCommand> commands,
                                        std::chrono::milliseconds poll) {
  for (;;) {
    // Taken before the read, so offer_read can reject text that a write from the viewer overtook
    // meanwhile.
    const auto started = state->last_clipboard.read_started();
    auto job = [platform] { return platform->clipboard_backend.lock()->get_text(); };
    std::optional<std::string> text;
    try {
      text = co_await rt::run_blocking(blocking, std::move(job));
    } catch (const std::exception&) {
      co_return;  // the read died without a result
    }
    // The size check goes first: an oversized text must not be remembered as sent.
    if (text && text->size() <= MAX_CLIPBOARD_TEXT && state->last_clipboard.offer_read(*text, started)) {
      SessionCommand msg = proto::session::Clipboard{std::move(*text)};
      if (!commands.send(std::move(msg))) co_return;
    }
    co_await rt::sleep_for(poll);
  }
}

}  // namespace tervalo::core
