/*
 * Takes one connection attempt from the server's address to a running session, in a single
 * coroutine that returns a ConnectError at the first step that fails. pair_with_target yields the
 * socket, the handshake turns it into keys, and from then on messages pass only through the sealed
 * writer and reader made from both. The host must send Accepted and then HostInfo, in that order,
 * before the registry, the receive loop and the ping task are made and handed over in a
 * ViewerSession.
 */
#include "tervalo/core/viewer_connect.hpp"

#include <fmt/format.h>

#include "tervalo/core/handshake.hpp"
#include "tervalo/core/viewer_loops.hpp"
#include "tervalo/proto/debug.hpp"
#include "tervalo/proto/frame.hpp"
#include "tervalo/proto/read_within.hpp"
#include "tervalo/proto/secure_channel.hpp"
#include "tervalo/core/viewer_transfers.hpp"

namespace tervalo::core {

namespace {

using Kind = ConnectError::Kind;
using Socket = asio::ip::tcp::socket;

// Five failures map to the variant of the same name and lose their text; Other keeps it, so the
// user reads it after "Error de conexión: ".
ConnectError from_handshake(const ViewerHandshakeError& e) {
  using H = ViewerHandshakeError::Kind;
  switch (e.kind) {
    case H::NoAnswer: return ConnectError::of(Kind::NoAnswer);
    case H::WrongPasswordGiven: return ConnectError::of(Kind::WrongPasswordGiven);
    case H::TooManyAttempts: return ConnectError::of(Kind::TooManyAttempts);
    case H::ModeNotAllowed: return ConnectError::of(Kind::ModeNotAllowed);
    case H::IncompatibleVersion: return ConnectError::of(Kind::IncompatibleVersion);
    case H::Other: break;
  }
  return ConnectError::other(e.text);
}

// Steps 1 to 3: a paired connection, or why there is none.
asio::awaitable<std::expected<std::shared_ptr<Socket>, ConnectError>> pair_with_target(const ViewerConfig& config,
                                                                                       rt::BlockingPool& pool,
                                                                                       const ViewerTimings& timings) {
  auto opened = co_await connect_server(config.server, pool, timings.connect);
  if (!opened) co_return std::unexpected(ConnectError::unreachable(io_error_text(opened.error())));
  // Held by shared pointer because split_secure later takes it that way for the sealed writer and
  // reader.
  auto socket = std::make_shared<Socket>(std::move(*opened));

  const proto::ClientMsg request{proto::client::Connect{proto::PROTOCOL_VERSION, config.target, config.access_key}};
  if (auto wrote = co_await proto::write_msg(*socket, request); !wrote) {
    co_return std::unexpected(connect_error_from_wire(wrote.error()));
  }
  // Nothing is read yet: an awaitable starts when it is awaited, so the whole read happens inside
  // read_within and under its limit.
  auto read = proto::read_msg<proto::ServerMsg>(*socket);
  auto reply = co_await proto::read_within(timings.pairing_reply, std::move(read));
  if (!reply) {
    // Silence becomes Unreachable with a fixed text, a broken connection becomes Other with the
    // wire error's text. `wire` is dereferenced only once a time-out is ruled out.
    if (reply.error().timed_out()) co_return std::unexpected(ConnectError::unreachable(std::string(SERVER_SILENT)));
    co_return std::unexpected(connect_error_from_wire(*reply.error().wire));
  }
  if (std::holds_alternative<proto::server::Paired>(*reply)) co_return socket;
  if (auto* error = std::get_if<proto::server::Error>(&*reply)) {
    co_return std::unexpected(connect_error_from_server(error->code, std::move(error->message)));
  }
  co_return std::unexpected(
      ConnectError::unreachable(fmt::format("respuesta inesperada: {}", proto::debug_string(*reply))));
}

// One sealed message within `limit`.
asio::awaitable<std::expected<proto::SessionMsg, ConnectError>> next_sealed(proto::SecureReader& reader,
                                                                            rt::Clock::duration limit) {
  auto read = reader.recv();
  auto got = co_await proto::read_within(limit, std::move(read));
  if (got) co_return std::move(*got);
  // A time-out here is the host's silence, hence NoAnswer; the same time-out during pairing is put
  // down to the server as Unreachable.
  if (got.error().timed_out()) co_return std::unexpected(ConnectError::of(Kind::NoAnswer));
  co_return std::unexpected(connect_error_from_wire(*got.error().wire));
}

ConnectError out_of_turn(const proto::SessionMsg& m) {
  return ConnectError::other(fmt::format("mensaje inesperado: {}", proto::debug_string(m)));
}

}  // namespace

asio::awaitable<std::expected<ViewerSession, ConnectError>> viewer_connect(ViewerConfig config,
                                                                           ViewerEventSender events,
                                                                           rt::BlockingPool& pool,
                                                                           ViewerTimings timings) {
  auto paired = co_await pair_with_target(config, pool, timings);
  if (!paired) co_return std::unexpected(std::move(paired.error()));
  std::shared_ptr<Socket> socket = std::move(*paired);

  const ViewerCredentials credentials{config.password, config.target, config.viewer_name, timings.handshake_read};
  auto shook = co_await viewer_handshake(*socket, credentials);
  if (!shook) co_return std::unexpected(from_handshake(shook.error()));

  auto [writer, reader] = proto::split_secure(socket, shook->keys, proto::Side::Viewer);
  // From here on the writer owns the sending direction; dropping `session` on any failure below
  // ends it with a half-close.
  SessionHandle session = spawn_session(std::move(writer));
  // Sent before the wait below, so the user has the code to compare while the person at the host
  // decides. The result of the send is ignored: a closed queue ends the session later, in the
  // receive loop.
  if (shook->auth == proto::AuthKind::Approval) events.send(viewer_event::Waiting{shook->keys.sas_text});

  // Each read has a limit of its own, so with the defaults the host gets up to 75 seconds to
  // answer and then up to 15 more to describe itself.
  auto answer = co_await next_sealed(reader, timings.accept);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (std::holds_alternative<proto::session::Rejected>(*answer)) co_return std::unexpected(ConnectError::of(Kind::Refused));
  if (!std::holds_alternative<proto::session::Accepted>(*answer)) co_return std::unexpected(out_of_turn(*answer));

  auto described = co_await next_sealed(reader, timings.host_info);
  if (!described) co_return std::unexpected(std::move(described.error()));
  // Points into `described`, which must stay alive and unchanged until info->info is moved out in
  // the last statement.
  auto* info = std::get_if<proto::session::HostInfo>(&*described);
  if (info == nullptr) co_return std::unexpected(out_of_turn(*described));

  // Takes a copy of the sender, so this must come before `events` is moved into the receive loop.
  auto registry = make_viewer_registry(config.download_dir, events);
  const auto strand = socket->get_executor();
  rt::Task<void> receive = rt::spawn(strand, viewer_receive_loop(std::move(reader), session.commands, registry,
                                                                 std::move(events), pool, timings.receive));
  // Both tasks get their own copy of session.commands, which is why they are spawned before
  // `session` is moved away.
  rt::Task<void> ping = rt::spawn(strand, viewer_ping(session.commands, timings.ping));
  // The initializers are positional and must follow the field order of Parts. The pool is passed
  // as a plain pointer, so it has to outlive the session.
  co_return ViewerSession(ViewerSession::Parts{std::move(info->info), shook->keys.sas_text, std::move(receive),
                                               std::move(ping), std::move(session), std::move(registry),
                                               strand, &pool, timings.close_grace});
}

}  // namespace tervalo::core
