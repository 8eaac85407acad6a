#include "sealed_recv.hpp"

#include <asio/error.hpp>
#include <asio/this_coro.hpp>

namespace tervalo::core {

asio::awaitable<std::expected<proto::SessionMsg, RecvEnd>> recv_within(proto::SecureReader& reader,
                                                                       rt::Clock::duration limit) {
  auto got = co_await rt::with_timeout(limit, reader.recv());
  if (got && *got) co_return std::move(**got);
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return std::unexpected(RecvEnd{RecvEnd::Kind::Aborted, {}});
  if (!got) co_return std::unexpected(RecvEnd{RecvEnd::Kind::TimedOut, {}});
  const proto::WireError& error = got->error();
  // The timer's cancellation ends the read with operation_aborted, which then wins the race.
  if (error.kind() == proto::WireError::Kind::Io && error.io_error() == asio::error::operation_aborted) {
    co_return std::unexpected(RecvEnd{RecvEnd::Kind::TimedOut, {}});
  }
  co_return std::unexpected(RecvEnd{RecvEnd::Kind::Wire, error});
}

}  // namespace tervalo::core
