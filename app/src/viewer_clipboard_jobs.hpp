#pragma once

// The viewer side's calls to this computer's clipboard: each one backend call on the blocking
// pool, under the backend's lock. An error is the job itself failing (no clipboard backend, or the
// call threw), never "no text".

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "tervalo/platform/platform.hpp"
#include "tervalo/rt/blocking.hpp"

namespace tervalo::app {

// The text, or none when the clipboard holds no text.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> read_clipboard_text_task(
    std::shared_ptr<platform::Platform> platform, rt::BlockingPool& pool);

// The copied file paths, empty when there are none.
asio::awaitable<std::expected<std::vector<std::string>, std::string>> read_clipboard_files_task(
    std::shared_ptr<platform::Platform> platform, rt::BlockingPool& pool);

asio::awaitable<std::expected<void, std::string>> set_local_clipboard_task(std::shared_ptr<platform::Platform> platform,
                                                                           rt::BlockingPool& pool, std::string text);

}  // namespace tervalo::app
