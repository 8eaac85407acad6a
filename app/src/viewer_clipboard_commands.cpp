#include <utility>

#include "viewer_clipboard_jobs.hpp"
#include "viewer_command_bodies.hpp"

namespace tervalo::app {

namespace msg = proto::session;

namespace {

// The longest clipboard text sent to a host, in UTF-8 bytes.
constexpr std::size_t MAX_CLIPBOARD_TEXT = 1048576;

}  // namespace

asio::awaitable<CommandResult> viewer_sync_clipboard(App& app, FoundViewer viewer, bool force) {
  if (!viewer.session->host_info().permissions.clipboard) co_return false;
  auto read = co_await read_clipboard_text_task(app.state.host->platform(), app.runtime.blocking());
  if (!read || !*read) co_return false;
  std::string& text = **read;
  if (text.empty() || text.size() > MAX_CLIPBOARD_TEXT) co_return false;
  SharedClipboardText& last = *viewer.last_clipboard;
  std::lock_guard lock(last.mutex);
  if (!force && last.text == text) co_return false;
  last.text = text;
  viewer.session->session().queue(msg::Clipboard{std::move(text)});
  co_return true;
}

asio::awaitable<CommandResult> viewer_paste_files(App& app, FoundViewer viewer) {
  const auto& allowed = viewer.session->host_info().permissions;
  if (!allowed.files || !allowed.clipboard)
    co_return std::unexpected(std::string("El equipo remoto no permite archivos o portapapeles"));
  auto files = co_await read_clipboard_files_task(app.state.host->platform(), app.runtime.blocking());
  if (!files) co_return std::unexpected(std::string("no se pudo leer el portapapeles"));
  // It looks at each path: file-system work, on the blocking pool.
  auto paste = [session = viewer.session, files = std::move(*files)] { return session->paste_files(files); };
  const std::size_t count = co_await rt::run_blocking(app.runtime.blocking(), std::move(paste));
  co_return count;
}

}  // namespace tervalo::app
