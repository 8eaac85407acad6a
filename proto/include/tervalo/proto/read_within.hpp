#pragma once

// One read of a connection (read_msg, SecureReader::recv) under its own time limit. Every read
// that may wait on the peer for long goes through here, so that expiry is told apart from a
// failure of the connection in one way only.

#include <expected>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "tervalo/proto/wire_error.hpp"
#include "tervalo/rt/task.hpp"

namespace tervalo::proto {

// Why a read under a time limit gave no message: the failure of the connection, or none when the
// time ran out.
struct ReadEnd {
  std::optional<WireError> wire;

  bool timed_out() const { return !wire.has_value(); }
  bool operator==(const ReadEnd&) const = default;
};

template <class T>
using ReadWithin = std::expected<T, ReadEnd>;

namespace read_detail {

template <class T>
asio::awaitable<std::expected<T, WireError>> unwind_when_cancelled(asio::awaitable<std::expected<T, WireError>> read) {
  auto got = co_await std::move(read);
  if (!got && got.error().kind() == WireError::Kind::Io) rt::throw_if_cancelled(got.error().io_error());
  co_return got;
}

}  // namespace read_detail

// `read` for at most `limit`; on expiry the read is cancelled (the connection is then unusable).
// Aborting the caller aborts the read and unwinds the caller, as any other wait does.
template <class T>
asio::awaitable<ReadWithin<T>> read_within(rt::Clock::duration limit, asio::awaitable<std::expected<T, WireError>> read) {
  auto guarded = read_detail::unwind_when_cancelled(std::move(read));
  auto timed = co_await rt::with_timeout(limit, std::move(guarded));
  if (!timed) co_return std::unexpected(ReadEnd{});
  if (!*timed) co_return std::unexpected(ReadEnd{std::move(timed->error())});
  co_return std::move(**timed);
}

}  // namespace tervalo::proto
