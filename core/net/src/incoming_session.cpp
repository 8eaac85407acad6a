/*
 * Serves one incoming session on a connection of its own, separate from the registered server
 * link. It connects, sends Join with the token from the notice, and waits a limited time for
 * Paired before handing the socket to the session runner. Errors come back as text through
 * join_and_run, and incoming_session merely logs them, so a failed session does not disturb its
 * caller.
 */
#include <string>

#include <fmt/format.h>

#include "tervalo/core/host_log.hpp"
#include "tervalo/core/host_session.hpp"
#include "tervalo/core/server_link.hpp"
#include "tervalo/proto/debug.hpp"
#include "tervalo/proto/frame.hpp"
#include "tervalo/proto/read_within.hpp"

namespace tervalo::core {

namespace {

// Join, then the session once the server has paired this connection; the error text otherwise.
asio::awaitable<std::expected<void, std::string>> join_and_run(std::shared_ptr<HostShared> shared, proto::Bytes token,
                                                               std::string from, ServerLinkTimings timings,
                                                               SessionRunner run_session) {
  // The snapshot keeps one set of settings for this session even if the shared configuration
  // changes meanwhile.
  const HostConfig config = shared->config_snapshot();
  auto connected = co_await connect_server(config.server, shared->blocking(), timings.connect);
  if (!connected) co_return std::unexpected(io_error_text(connected.error()));
  // The socket is shared because the runner receives its own reference to it.
  auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(*connected));

  const proto::ClientMsg join{proto::client::Join{std::move(token)}};
  auto sent = co_await proto::write_msg(*socket, join);
  if (!sent) co_return std::unexpected(sent.error().display());

  auto read = proto::read_msg<proto::ServerMsg>(*socket);
  auto reply = co_await proto::read_within(timings.reply_limit, std::move(read));
  if (!reply) {
    // A timeout has no wire error to show, so it must be told apart before wire is dereferenced.
    if (reply.error().timed_out()) co_return std::unexpected(std::string(SERVER_SILENT));
    co_return std::unexpected(reply.error().wire->display());
  }
  const proto::ServerMsg& msg = *reply;
  // The server's own refusal text is passed on; a reply other than Error or Paired is described by
  // its debug form.
  if (const auto* error = std::get_if<proto::server::Error>(&msg)) co_return std::unexpected(error->message);
  if (!std::holds_alternative<proto::server::Paired>(msg))
    co_return std::unexpected(fmt::format("respuesta inesperada: {}", proto::debug_string(msg)));

  // Each awaitable is named first: g++ 12 may destroy temporaries inside a co_await twice.
  auto session = run_session ? run_session(shared, socket, std::move(from)) : host_session(shared, socket, std::move(from));
  // An empty run_session selected host_session above, so a caller can substitute another runner.
  co_return co_await std::move(session);
}

}  // namespace

asio::awaitable<void> incoming_session(std::shared_ptr<HostShared> shared, proto::Bytes token, std::string from,
                                       ServerLinkTimings timings, SessionRunner run_session) {
  auto run = join_and_run(std::move(shared), std::move(token), std::move(from), timings, std::move(run_session));
  auto ended = co_await std::move(run);
  if (!ended) host_log()->debug("sesión terminada con error: {}", ended.error());
}

}  // namespace tervalo::core
