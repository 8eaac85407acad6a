#include "sealed_recv.hpp"

#include <memory>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tervalo::core {

namespace {

// Shared by the read, its timer and the forwarder of the caller's cancellation; all of them run on
// the caller's strand, which is the connection's, so the read never leaves it.
struct Deadline {
  asio::cancellation_signal signal;
  bool done = false;
  bool fired = false;
};

}  // namespace

asio::awaitable<std::expected<proto::SessionMsg, RecvEnd>> recv_within(proto::SecureReader& reader,
                                                                       rt::Clock::duration limit) {
  const auto ex = co_await asio::this_coro::executor;
  auto deadline = std::make_shared<Deadline>();
  asio::steady_timer timer(ex, limit);
  timer.async_wait([deadline](std::error_code ec) {
    if (ec || deadline->done) return;
    deadline->fired = true;
    deadline->signal.emit(asio::cancellation_type::terminal);
  });
  // Aborting the calling task cancels the read as well.
  auto state = co_await asio::this_coro::cancellation_state;
  state.slot().assign([deadline](asio::cancellation_type type) {
    if (!deadline->done) deadline->signal.emit(type);
  });

  std::optional<std::expected<proto::SessionMsg, proto::WireError>> got;
  try {
    got.emplace(co_await asio::co_spawn(ex, reader.recv(),
                                        asio::bind_cancellation_slot(deadline->signal.slot(), asio::use_awaitable)));
  } catch (const asio::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
  }
  deadline->done = true;
  state.slot().clear();
  timer.cancel();

  if (state.cancelled() != asio::cancellation_type::none) co_return std::unexpected(RecvEnd{RecvEnd::Kind::Aborted, {}});
  if (got && *got) co_return std::move(**got);
  if (deadline->fired || !got) co_return std::unexpected(RecvEnd{RecvEnd::Kind::TimedOut, {}});
  co_return std::unexpected(RecvEnd{RecvEnd::Kind::Wire, got->error()});
}

}  // namespace tervalo::core
