#include "tervalo/core/handshake.hpp"

#include <optional>
#include <utility>

#include "tervalo/core/utf8_prefix.hpp"
#include "tervalo/proto/debug.hpp"
#include "tervalo/proto/deployment_constants.hpp"
#include "tervalo/proto/frame.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/proto/read_within.hpp"
#include "tervalo/proto/spake2.hpp"

namespace tervalo::core {

namespace {

using proto::AuthFailReason;
using proto::AuthKind;
using proto::Handshake;
using proto::WireError;
namespace hs = proto::handshake;
namespace crypto = proto::crypto;
namespace deployment = proto::deployment;

constexpr const char* kHostTimeoutText = "tiempo de espera agotado en el saludo";

// Gives up after limit, so a silent peer cannot hold the handshake open; callers tell a timeout
// from a wire error by timed_out().
asio::awaitable<proto::ReadWithin<Handshake>> read_handshake(asio::ip::tcp::socket& socket,
                                                              std::chrono::milliseconds limit) {
  auto read = proto::read_msg<Handshake>(socket);
  co_return co_await proto::read_within(limit, std::move(read));
}

// Callers pass a named message: g++ 12 destroys temporaries inside a co_await expression twice.
asio::awaitable<std::expected<void, WireError>> send(asio::ip::tcp::socket& socket, const Handshake& msg) {
  co_return co_await proto::write_msg(socket, msg);
}

// The host's SPAKE2 password for a mode; nullopt when the mode is not allowed.
std::optional<std::string> host_password(AuthKind mode, const HostConfig& config) {
  switch (mode) {
    case AuthKind::OneTimePassword:
      if (config.otp && !config.otp->empty()) return *config.otp;
      return std::nullopt;
    case AuthKind::PermanentPassword:
      if (config.permanent_verifier && !config.permanent_verifier->empty()) return *config.permanent_verifier;
      return std::nullopt;
    case AuthKind::Approval:
      if (config.allow.approval) return std::string();
      return std::nullopt;
  }
  return std::nullopt;
}

std::string spake_failure(proto::SpakeError error) { return "SPAKE2: " + std::string(proto::spake_error_name(error)); }

}  // namespace

// The socket and context are held by reference across suspensions, so both must outlive the
// coroutine. Each loop pass is one round of the viewer; auth_failed is called for a lockout or
// when the rounds run out, not for timeouts, wire errors or a bad version.
asio::awaitable<std::expected<HostHandshakeSuccess, std::string>> host_handshake(asio::ip::tcp::socket& socket,
                                                                                 const HostHandshakeContext& context) {
  using Result = std::expected<HostHandshakeSuccess, std::string>;
  const auto fail = [](std::string text) { return Result(std::unexpect, std::move(text)); };
  const auto wire_fail = [](const WireError& error) { return Result(std::unexpect, error.display()); };

  bool wrong_password_seen = false;
  // The failure this connection logged, taken back if a later attempt succeeds.
  std::optional<AuthFailureLog::Clock::time_point> recorded;
  std::string viewer_name;

  for (unsigned attempts = 1;; ++attempts) {
    auto read = co_await read_handshake(socket, context.read_timeout);
    if (!read) co_return read.error().timed_out() ? fail(kHostTimeoutText) : wire_fail(*read.error().wire);
    // hello points into read, which must stay alive until spake_finish uses hello->spake below.
    auto* hello = std::get_if<hs::ClientHello>(&*read);
    if (hello == nullptr) co_return fail("se esperaba el saludo del visor");
    viewer_name = utf8_prefix(hello->viewer_name, MAX_VIEWER_NAME_CHARS);
    const AuthKind mode = hello->auth;

    // Checked before begin_attempt, so an incompatible viewer takes no slot.
    if (hello->version != proto::PROTOCOL_VERSION) {
      const Handshake bad_version = hs::AuthFailed{AuthFailReason::BadVersion};
      if (const auto sent = co_await send(socket, bad_version); !sent) co_return wire_fail(sent.error());
      co_return fail("versión no compatible");
    }

    // Holds a slot in the log while this round runs; a return before the MAC check gives it back
    // through the destructor without logging a failure.
    auto attempt = context.auth_failures.begin_attempt();
    if (!attempt) {
      const Handshake locked = hs::AuthFailed{AuthFailReason::Locked};
      if (const auto sent = co_await send(socket, locked); !sent) co_return wire_fail(sent.error());
      context.auth_failed(viewer_name, context.from, AuthFailReason::Locked);
      co_return fail("bloqueado por intentos fallidos");
    }

    // Fetched anew each round, so a password changed in between applies to the next one.
    const auto password = host_password(mode, context.config_snapshot());
    if (!password) {
      // The slot is freed before the send, which may wait on the viewer; a mode not allowed is not
      // logged as a failure.
      attempt.reset();
      const Handshake not_allowed = hs::AuthFailed{AuthFailReason::NotAllowed};
      if (const auto sent = co_await send(socket, not_allowed); !sent) co_return wire_fail(sent.error());
    } else {
      auto start = proto::spake_start_host(crypto::text_bytes(*password));
      const Handshake host_hello = hs::HostHello{proto::PROTOCOL_VERSION, start.message};
      if (const auto sent = co_await send(socket, host_hello); !sent) co_return wire_fail(sent.error());
      // The state is moved in, so one start serves one finish.
      auto shared = proto::spake_finish(std::move(start.state), hello->spake);
      if (!shared) co_return fail(spake_failure(shared.error()));
      const proto::SessionKeys keys = proto::derive_session_keys(*shared, mode);
      // Nothing below needs the raw secret once the keys are derived.
      crypto::wipe(*shared);

      auto confirm_read = co_await read_handshake(socket, context.read_timeout);
      if (!confirm_read) {
        co_return confirm_read.error().timed_out() ? fail(kHostTimeoutText) : wire_fail(*confirm_read.error().wire);
      }
      const auto* confirm = std::get_if<hs::Confirm>(&*confirm_read);
      if (confirm == nullptr) co_return fail("se esperaba la confirmación");

      // The viewer proves itself first; the host's own MAC goes out only after this check passes.
      if (proto::check_confirm_mac(keys.viewer_confirm_key, deployment::VIEWER_CONFIRM_TEXT, confirm->mac)) {
        // A correct permanent password is first offered as a one-time password. If one is set,
        // round 1 logs a failure at T, round 2 succeeds and T is withdrawn, so the login leaves no
        // failure behind.
        if (recorded) context.auth_failures.withdraw(*recorded);
        attempt.reset();
        const hs::Confirm answer{proto::confirm_mac(keys.host_confirm_key, deployment::HOST_CONFIRM_TEXT)};
        const Handshake answer_msg = answer;
        if (const auto sent = co_await send(socket, answer_msg); !sent) co_return wire_fail(sent.error());
        co_return HostHandshakeSuccess{keys, mode, viewer_name};
      }
      // Logged at once: a viewer that closes after one wrong guess is not forgotten.
      if (!recorded) recorded = attempt->record_failure();
      // After record_failure the attempt is already detached and this changes no count; on a later
      // wrong guess, where nothing is recorded, it frees the slot.
      attempt.reset();
      wrong_password_seen = true;
      const Handshake wrong = hs::AuthFailed{AuthFailReason::WrongPassword};
      if (const auto sent = co_await send(socket, wrong); !sent) co_return wire_fail(sent.error());
    }

    // A refused mode uses up a round just as a wrong password does.
    if (attempts < MAX_AUTH_ATTEMPTS) continue;
    // One wrong password outweighs refused modes in the reported reason.
    const auto reason = wrong_password_seen ? AuthFailReason::WrongPassword : AuthFailReason::NotAllowed;
    context.auth_failed(viewer_name, context.from, reason);
    co_return fail("autenticación fallida");
  }
}

namespace {

using VKind = ViewerHandshakeError::Kind;

ViewerHandshakeError viewer_error(VKind kind) { return {kind, {}}; }
ViewerHandshakeError viewer_other(std::string text) { return {VKind::Other, std::move(text)}; }
// When the read did not time out, end.wire must be set, since it is dereferenced.
ViewerHandshakeError viewer_read_failure(const proto::ReadEnd& end) {
  return end.timed_out() ? viewer_error(VKind::NoAnswer) : viewer_other(end.wire->display());
}

VKind viewer_kind_of(AuthFailReason reason) {
  switch (reason) {
    case AuthFailReason::WrongPassword: return VKind::WrongPasswordGiven;
    case AuthFailReason::Locked: return VKind::TooManyAttempts;
    case AuthFailReason::NotAllowed: return VKind::ModeNotAllowed;
    case AuthFailReason::BadVersion: return VKind::IncompatibleVersion;
  }
  return VKind::Other;
}

std::string unexpected_text(const Handshake& msg) { return "mensaje inesperado: " + proto::debug_string(msg); }

}  // namespace

asio::awaitable<std::expected<ViewerHandshakeSuccess, ViewerHandshakeError>> viewer_handshake(
    asio::ip::tcp::socket& socket, const ViewerCredentials& credentials) {
  using Result = std::expected<ViewerHandshakeSuccess, ViewerHandshakeError>;
  const auto fail = [](ViewerHandshakeError error) { return Result(std::unexpect, std::move(error)); };

  // An empty password asks the person at the host; a typed one could be either kind, so it is
  // tried as one-time first, then as permanent.
  std::vector<AuthKind> modes;
  if (credentials.password.empty()) {
    modes = {AuthKind::Approval};
  } else {
    modes = {AuthKind::OneTimePassword, AuthKind::PermanentPassword};
  }
  // The result if the modes run out; a refusal replaces it.
  ViewerHandshakeError pending = viewer_error(VKind::ModeNotAllowed);
  bool wrong_password_seen = false;

  for (const AuthKind mode : modes) {
    // The verifier costs many PBKDF2 rounds, so it is computed only when this mode is reached.
    const std::string password = mode == AuthKind::PermanentPassword
                                     ? proto::permanent_verifier(credentials.password, credentials.target_id)
                                     : credentials.password;
    auto start = proto::spake_start_viewer(crypto::text_bytes(password));
    const hs::ClientHello hello{proto::PROTOCOL_VERSION, mode, credentials.viewer_name, start.message};
    const Handshake hello_msg = hello;
    if (const auto sent = co_await send(socket, hello_msg); !sent) co_return fail(viewer_other(sent.error().display()));

    auto read = co_await read_handshake(socket, credentials.read_timeout);
    if (!read) co_return fail(viewer_read_failure(read.error()));
    const Handshake& answer = *read;
    if (const auto* refused = std::get_if<hs::AuthFailed>(&answer)) {
      pending = viewer_error(viewer_kind_of(refused->reason));
      // Only this refusal moves on to the next mode here; a lockout or bad version ends the
      // handshake.
      if (refused->reason == AuthFailReason::NotAllowed) continue;
      co_return fail(pending);
    }
    const auto* host_hello = std::get_if<hs::HostHello>(&answer);
    if (host_hello == nullptr) co_return fail(viewer_other(unexpected_text(answer)));
    if (host_hello->version != proto::PROTOCOL_VERSION) co_return fail(viewer_error(VKind::IncompatibleVersion));

    auto shared = proto::spake_finish(std::move(start.state), host_hello->spake);
    if (!shared) co_return fail(viewer_other(spake_failure(shared.error())));
    const proto::SessionKeys keys = proto::derive_session_keys(*shared, mode);
    crypto::wipe(*shared);
    const hs::Confirm confirm{proto::confirm_mac(keys.viewer_confirm_key, deployment::VIEWER_CONFIRM_TEXT)};
    const Handshake confirm_msg = confirm;
    if (const auto sent = co_await send(socket, confirm_msg); !sent) co_return fail(viewer_other(sent.error().display()));

    auto verdict = co_await read_handshake(socket, credentials.read_timeout);
    if (!verdict) co_return fail(viewer_read_failure(verdict.error()));
    const Handshake& last = *verdict;
    if (const auto* refused = std::get_if<hs::AuthFailed>(&last)) {
      if (refused->reason == AuthFailReason::WrongPassword) {
        wrong_password_seen = true;
        pending = viewer_error(VKind::WrongPasswordGiven);
        continue;
      }
      co_return fail(viewer_error(viewer_kind_of(refused->reason)));
    }
    const auto* host_confirm = std::get_if<hs::Confirm>(&last);
    if (host_confirm == nullptr) co_return fail(viewer_other(unexpected_text(last)));
    // The viewer accepts the session only once the host has proved that it derived the same keys.
    if (!proto::check_confirm_mac(keys.host_confirm_key, deployment::HOST_CONFIRM_TEXT, host_confirm->mac))
      co_return fail(viewer_other("el equipo remoto no es auténtico"));
    co_return ViewerHandshakeSuccess{keys, mode};
  }
  // Reached when no mode succeeded. With the one-time password wrong and the permanent one not
  // allowed, pending is ModeNotAllowed, yet the caller gets WrongPasswordGiven.
  co_return fail(wrong_password_seen ? viewer_error(VKind::WrongPasswordGiven) : pending);
}

}  // namespace tervalo::core
