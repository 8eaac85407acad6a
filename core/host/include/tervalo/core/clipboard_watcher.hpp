#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>

#include "tervalo/core/host_session_state.hpp"
#include "tervalo/core/session_handle.hpp"
#include "tervalo/platform/platform.hpp"
#include "tervalo/rt/blocking.hpp"

namespace tervalo::core {

inline constexpr std::chrono::milliseconds CLIPBOARD_POLL_INTERVAL{700};
// Inclusive, in bytes of UTF-8.
inline constexpr std::size_t MAX_CLIPBOARD_TEXT = 1048576;

// Sends every new host clipboard text to the viewer, the first one at once. Ends when the session's
// command queue closes or a clipboard read dies without a result.
asio::awaitable<void> clipboard_watcher(std::shared_ptr<platform::Platform> platform, rt::BlockingPool& blocking,
                                        std::shared_ptr<HostSessionState> state, rt::Sender<SessionCommand> commands,
                                        std::chrono::milliseconds poll = CLIPBOARD_POLL_INTERVAL);

}  // namespace tervalo::core
