#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "tervalo/core/file_event.hpp"
#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/handshake.hpp"
#include "tervalo/rt/oneshot.hpp"

namespace tervalo::core {

enum class UpdateKind : std::uint8_t { App, Service };

namespace host_event {

struct Online {
  std::uint64_t id = 0;
};
struct Offline {
  std::string error;
};
// true accepts, false refuses; dropping the reply refuses too.
struct ApprovalRequest {
  std::uint64_t session = 0;
  std::string viewer;
  std::string from;
  std::string sas_text;
  rt::OneshotSender<bool> reply;
};
struct SessionStarted {
  std::uint64_t session = 0;
  std::string viewer;
  std::string from;
  proto::AuthKind auth = proto::AuthKind::OneTimePassword;
};
struct SessionEnded {
  std::uint64_t session = 0;
  std::string reason;
};
struct AuthFailed {
  std::string viewer;
  std::string from;
  proto::AuthFailReason reason = proto::AuthFailReason::WrongPassword;
};
struct Chat {
  std::uint64_t session = 0;
  std::string text;
};
struct File {
  std::uint64_t session = 0;
  FileEvent event;
};
struct UpdateReady {
  std::filesystem::path path;
  UpdateKind kind = UpdateKind::App;
  // What the download announced, so the file can be checked again right before it starts.
  proto::Bytes sha256;
  proto::Bytes signature;
};

}  // namespace host_event

// What the host side reports to the application, on one unbounded queue.
using HostEvent = std::variant<host_event::Online, host_event::Offline, host_event::ApprovalRequest,
                               host_event::SessionStarted, host_event::SessionEnded, host_event::AuthFailed,
                               host_event::Chat, host_event::File, host_event::UpdateReady>;

}  // namespace tervalo::core
