#include "viewer_clipboard_jobs.hpp"

#include <exception>
#include <utility>

namespace tervalo::app {
namespace {

// Runs `call` with the clipboard backend on the pool; what it throws becomes the job's error.
// Jobs are named before they are awaited: g++ 12 destroys a lambda temporary of a co_await twice.
template <typename Call>
asio::awaitable<std::expected<std::invoke_result_t<Call, platform::ClipboardBackend&>, std::string>> on_clipboard(
    std::shared_ptr<platform::Platform> platform, rt::BlockingPool& pool, Call call) {
  if (!platform) co_return std::unexpected(std::string("no hay portapapeles"));
  // The job owns the platform pointer, so the backend outlives the call. The lock is a temporary
  // that lasts until the result has been built.
  auto job = [platform = std::move(platform), call = std::move(call)] { return call(*platform->clipboard_backend.lock()); };
  try {
    co_return co_await rt::run_blocking(pool, std::move(job));
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

asio::awaitable<std::expected<std::optional<std::string>, std::string>> read_clipboard_text_task(
    std::shared_ptr<platform::Platform> platform, rt::BlockingPool& pool) {
  auto get_text = [](platform::ClipboardBackend& clipboard) { return clipboard.get_text(); };
  co_return co_await on_clipboard(std::move(platform), pool, get_text);
}

asio::awaitable<std::expected<std::vector<std::string>, std::string>> read_clipboard_files_task(
    std::shared_ptr<platform::Platform> platform, rt::BlockingPool& pool) {
  auto get_files = [](platform::ClipboardBackend& clipboard) { return clipboard.get_files(); };
  co_return co_await on_clipboard(std::move(platform), pool, get_files);
}

asio::awaitable<std::expected<void, std::string>> set_local_clipboard_task(std::shared_ptr<platform::Platform> platform,
                                                                           rt::BlockingPool& pool, std::string text) {
  auto set_text = [text = std::move(text)](platform::ClipboardBackend& clipboard) { return clipboard.set_text(text); };
  auto done = co_await on_clipboard(std::move(platform), pool, std::move(set_text));
  // There are two layers here: the outer error is a missing platform or an exception, while the
  // inner value is set_text's own answer, handed on as it is.
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return *std::move(done);
}

}  // namespace tervalo::app
