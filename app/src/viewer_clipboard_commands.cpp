/*
 * Sends this computer's clipboard to a viewer's host, either as text or as the files it holds.
 * Each entry point decodes its arguments and checks the calling window at once, so a bad call gets
 * its error before a coroutine exists; only then is the awaitable made. The coroutines read the
 * viewer map under its lock, release it, and read the clipboard on the blocking pool, so no lock
 * is held across a co_await.
 */
#include <utility>

#include "tervalo/app/command_args.hpp"
#include "tervalo/app/find_viewer.hpp"
#include "tervalo/app/viewer_clipboard_jobs.hpp"
#include "viewer_command_bodies.hpp"

namespace tervalo::app {

namespace msg = proto::session;

namespace {

// The longest clipboard text sent to a host, in UTF-8 bytes.
constexpr std::size_t MAX_CLIPBOARD_TEXT = 1048576;

// Answers true only when a text was queued. A gone session is an error, but a missing permission,
// an unreadable clipboard, or an empty, oversized or repeated text answers false.
asio::awaitable<CommandResult> sync_clipboard(App& app, std::uint32_t n, bool force) {
  std::shared_ptr<core::ViewerSession> session;
  std::shared_ptr<SharedClipboardText> last;
  {
    auto viewers = app.state.viewers.lock();
    auto it = viewers->find(n);
    if (it == viewers->end()) co_return std::unexpected(std::string(SESSION_GONE));
    if (!it->second.session->host_info().permissions.clipboard) co_return false;
    // Shared copies keep the session and the last text alive if the window closes while the
    // clipboard is being read.
    session = it->second.session;
    last = it->second.last_clipboard;
  }
  auto read = co_await read_clipboard_text_task(app.state.host->platform(), app.runtime.blocking());
  if (!read || !*read) co_return false;
  std::string& text = **read;
  if (text.empty() || text.size() > MAX_CLIPBOARD_TEXT) co_return false;
  // Comparing, recording and queueing share one lock, so two syncs running together cannot both
  // send the same new text unless forced.
  std::lock_guard lock(last->mutex);
  if (!force && last->text == text) co_return false;
  // Recorded even when forced, and copied before the move below empties it.
  last->text = text;
  session->session().queue(msg::Clipboard{std::move(text)});
  co_return true;
}

asio::awaitable<CommandResult> paste_files(App& app, std::uint32_t n) {
  {
    auto viewers = app.state.viewers.lock();
    auto it = viewers->find(n);
    if (it == viewers->end()) co_return std::unexpected(std::string(SESSION_GONE));
    const auto& allowed = it->second.session->host_info().permissions;
    if (!allowed.files || !allowed.clipboard)
      co_return std::unexpected(std::string("El equipo remoto no permite archivos o portapapeles"));
  }
  // The session may have gone since the permission check, so this lookup has its own error path.
  auto session = find_viewer(app.state, n);
  if (!session) co_return std::unexpected(std::move(session.error()));
  auto files = co_await read_clipboard_files_task(app.state.host->platform(), app.runtime.blocking());
  if (!files) co_return std::unexpected(std::string("no se pudo leer el portapapeles"));
  // It looks at each path: file-system work, on the blocking pool.
  auto paste = [session = *session, files = std::move(*files)] { return session->paste_files(files); };
  const std::size_t count = co_await rt::run_blocking(app.runtime.blocking(), std::move(paste));
  co_return count;
}

}  // namespace

std::expected<asio::awaitable<CommandResult>, std::string> viewer_sync_clipboard(App& app, const CommandCall& call) {
  auto args = decode_args<std::uint32_t, bool>(call, "n", "force");
  if (!args) return std::unexpected(std::move(args.error()));
  auto [n, force] = *args;
  if (auto own = own_viewer_window(call, n); !own) return std::unexpected(std::move(own.error()));
  return sync_clipboard(app, n, force);
}

std::expected<asio::awaitable<CommandResult>, std::string> viewer_paste_files(App& app, const CommandCall& call) {
  auto args = decode_args<std::uint32_t>(call, "n");
  if (!args) return std::unexpected(std::move(args.error()));
  auto [n] = *args;
  if (auto own = own_viewer_window(call, n); !own) return std::unexpected(std::move(own.error()));
  return paste_files(app, n);
}

}  // namespace tervalo::app
