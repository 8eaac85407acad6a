#pragma once

// What the message loop of one accepted host session works with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "tervalo/core/host_session_state.hpp"
#include "tervalo/core/host_shared.hpp"
#include "tervalo/core/input_forwarding.hpp"
#include "tervalo/core/session_handle.hpp"
#include "tervalo/core/transfer_registry.hpp"
#include "tervalo/proto/records.hpp"
#include "tervalo/proto/session_msg.hpp"

namespace tervalo::core::detail {

inline constexpr const char* kFilesDisabledText = "La transferencia de archivos está desactivada en el equipo remoto";

struct RunningSession {
  std::shared_ptr<HostShared> shared;
  std::uint64_t id = 0;
  SessionHandle& handle;
  proto::Permissions permissions;
  std::shared_ptr<HostSessionState> state;
  std::shared_ptr<TransferRegistry> registry;
  asio::any_io_executor executor;  // where transfer tasks run
  InputSender* input = nullptr;  // present only when input is allowed
};

// Handles one message from the viewer; an end reason when the message ends the session.
asio::awaitable<std::optional<std::string>> handle_viewer_message(RunningSession& session, proto::SessionMsg msg);

}  // namespace tervalo::core::detail
