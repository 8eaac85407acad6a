#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tervalo/core/connect_server.hpp"
#include "tervalo/core/server_reply.hpp"
#include "tervalo/core/handshake.hpp"
#include "tervalo/rt/time.hpp"

namespace tervalo::core {

// What the application gives to one connection attempt.
struct ViewerConfig {
  std::string server;      // as the settings hold it
  std::string password;    // as typed; empty asks the person at the host for approval
  std::string viewer_name; // this computer's name, shown at the host
  std::filesystem::path download_dir;
  std::optional<std::string> access_key;  // trimmed; absent when nothing is left
  std::uint64_t target = 0;
};

inline constexpr std::chrono::seconds ACCEPT_TIMEOUT{75};
inline constexpr std::chrono::seconds HOST_INFO_TIMEOUT{15};
inline constexpr std::chrono::seconds VIEWER_RECEIVE_TIMEOUT{30};
inline constexpr std::chrono::seconds PING_INTERVAL{5};

// Every time limit of a viewer connection and session; tests shorten them.
struct ViewerTimings {
  rt::Clock::duration connect = CONNECT_TIMEOUT;
  rt::Clock::duration pairing_reply = SERVER_REPLY_LIMIT;  // the server's answer to Connect
  std::chrono::milliseconds handshake_read = HANDSHAKE_TIMEOUT;
  rt::Clock::duration accept = ACCEPT_TIMEOUT;       // from the writer's start to Accepted or Rejected
  rt::Clock::duration host_info = HOST_INFO_TIMEOUT; // from Accepted to HostInfo
  rt::Clock::duration receive = VIEWER_RECEIVE_TIMEOUT;  // longest wait for any one message
  rt::Clock::duration ping = PING_INTERVAL;
  rt::Clock::duration close_grace = std::chrono::seconds(2);  // for the writer once the handle is dropped
};

}  // namespace tervalo::core
