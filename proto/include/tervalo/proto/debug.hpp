#pragma once

// Structured debug text of messages, records and events, for log lines and error texts:
//   Accepted                      a variant without fields
//   FrameAck { seq: 300 }         fields by name in braces
//   Input(MouseMove { x: 1, y: 2 })   a variant carrying one record or event
//   "a\"b"  [1, 2]  None  Some(5)  [DisplayInfo { ... }]  1.5  1.0  Left

#include <string>

#include "tervalo/proto/handshake.hpp"
#include "tervalo/proto/input_event.hpp"
#include "tervalo/proto/records.hpp"
#include "tervalo/proto/server_link.hpp"
#include "tervalo/proto/session_msg.hpp"

namespace tervalo::proto {

std::string debug_string(const ClientMsg&);
std::string debug_string(const ServerMsg&);
// An Input message shows its event as input_log_string does.
std::string debug_string(const SessionMsg&);
std::string debug_string(const Handshake&);

std::string debug_string(const HostInfo&);
std::string debug_string(const Permissions&);
std::string debug_string(const DisplayInfo&);
std::string debug_string(const VideoFrame&);
std::string debug_string(const Tile&);
std::string debug_string(const DirEntry&);

std::string debug_string(const InputEvent&);

std::string debug_string(MouseButtonKind);
std::string debug_string(AuthKind);
std::string debug_string(AuthFailReason);
std::string debug_string(ServerErrorCode);

// An input event for log lines: Key and Text show their variant name only, never what was typed.
std::string input_log_string(const InputEvent&);

}  // namespace tervalo::proto
