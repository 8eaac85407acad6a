#pragma once

#include <expected>
#include <optional>

#include <asio/awaitable.hpp>

#include "tervalo/proto/secure_channel.hpp"
#include "tervalo/rt/time.hpp"

namespace tervalo::core {

// Why no message came: the time ran out, the calling task was aborted, or the connection failed.
struct RecvEnd {
  enum class Kind { TimedOut, Aborted, Wire };
  Kind kind = Kind::Wire;
  std::optional<proto::WireError> wire;
};

// One sealed message within `limit`. A read cut short by the time limit is a time-out, not a wire
// error; one cut short by aborting the task is Aborted.
asio::awaitable<std::expected<proto::SessionMsg, RecvEnd>> recv_within(proto::SecureReader& reader,
                                                                       rt::Clock::duration limit);

}  // namespace tervalo::core
