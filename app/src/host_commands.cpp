#include <algorithm>

#include "command_args.hpp"
#include "save_settings.hpp"
#include "settings_file.hpp"
#include "snapshot_result.hpp"
#include "state_snapshot.hpp"

#include "tervalo/app/command.hpp"
#include "tervalo/core/otp.hpp"
#include "tervalo/core/unicode_space.hpp"

namespace tervalo::app {
namespace {

constexpr std::size_t MIN_PERMANENT_PASSWORD = 8;

// Counts code points by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. "ñ" is C3
// B1: C3 counts, B1 does not, so the result is 1, not 2.
std::size_t count_characters(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

CommandResult get_state(App& app, const CommandCall&) { return write_state_snapshot(state_snapshot(app.state)); }

CommandResult regenerate_otp(App& app, const CommandCall&) {
  std::string otp = core::generate_otp();
  // The password lives in two places, the host's configuration and the shared state. Both must
  // change together, or the one shown would not be the one accepted.
  app.state.host->update_config([&otp](core::HostConfig& config) { config.otp = otp; });
  *app.state.otp.lock() = otp;
  return otp;
}

CommandResult save_settings_command(App& app, const CommandCall& call) {
  auto input = decode_settings_input(call);
  if (!input) return std::unexpected(std::move(input.error()));
  return save_settings(app, std::move(*input));
}

CommandResult set_permanent_password(App& app, const CommandCall& call) {
  auto args = decode_args<std::optional<std::string>>(call, "password");
  if (!args) return std::unexpected(std::move(args.error()));
  const auto& [password] = *args;
  // Only a missing password passes without the length check; an empty string counts 0 characters
  // and is refused.
  if (password && count_characters(*password) < MIN_PERMANENT_PASSWORD)
    return std::unexpected(std::string("La contraseña fija debe tener al menos 8 caracteres"));
  // An empty text removes the verifier; a non-empty one of fewer than 8 characters never gets here.
  app.state.host->set_permanent_verifier(password.value_or(std::string()));
  // Read back from the host, so the settings store the verifier it now holds and not the password
  // itself.
  auto verifier = app.state.host->config_snapshot().permanent_verifier;
  // The lock lasts for this statement only and is released before persist_settings runs.
  app.state.settings.lock()->permanent_secret = std::move(verifier);
  return snapshot_after_write(app.state, persist_settings(app.state));
}

CommandResult answer_approval(App& app, const CommandCall& call) {
  auto args = decode_args<std::uint64_t, bool>(call, "session", "accept");
  if (!args) return std::unexpected(std::move(args.error()));
  const auto [session, accept] = *args;
  std::optional<rt::OneshotSender<bool>> reply;
  {
    auto pending = app.state.pending_approvals.lock();
    // Taking the entry out makes an answer count once: a second answer for the same session finds
    // nothing and returns false. The reply is sent after the block, with the lock released.
    if (auto node = pending->extract(session)) reply.emplace(std::move(node.mapped()));
  }
  return reply && reply->send(accept);
}

CommandResult host_chat(App& app, const CommandCall& call) {
  auto args = decode_args<std::uint64_t, std::string>(call, "session", "text");
  if (!args) return std::unexpected(std::move(args.error()));
  auto& [session, text] = *args;
  const std::string_view trimmed = core::trim_unicode_space(text);
  // Text of nothing but white space is not sent, and the page gets false, not an error.
  if (trimmed.empty()) return false;
  return app.state.host->chat(session, std::string(trimmed));
}

CommandResult host_disconnect(App& app, const CommandCall& call) {
  auto args = decode_args<std::uint64_t>(call, "session");
  if (!args) return std::unexpected(std::move(args.error()));
  return app.state.host->disconnect(std::get<0>(*args));
}

CommandResult host_send_file(App& app, const CommandCall& call) {
  auto args = decode_args<std::uint64_t, std::string>(call, "session", "path");
  if (!args) return std::unexpected(std::move(args.error()));
  auto& [session, path] = *args;
  // Only what the user picked in this window's own file dialog leaves the machine, never a path
  // the page made up.
  if (!app.ui.was_chosen_in_dialog(call.window, path))
    return std::unexpected(std::string("Elige el archivo en el diálogo"));
  auto id = app.state.host->send_file(session, path);
  // No transfer id from the host becomes JSON null, which the page can tell from an error.
  if (!id) return nullptr;
  return *id;
}

CommandResult forget_recent(App& app, const CommandCall& call) {
  auto args = decode_args<std::uint64_t>(call, "id");
  if (!args) return std::unexpected(std::move(args.error()));
  const std::uint64_t id = std::get<0>(*args);
  // The temporary lock lives until the end of this statement, so it covers the whole erase.
  std::erase_if(app.state.settings.lock()->recent, [id](const Recent& r) { return r.id == id; });
  return snapshot_after_write(app.state, persist_settings(app.state));
}

// Static storage, so the span from host_commands stays valid for the whole run. A new handler can
// be called by name only once it is listed here.
constexpr Command kCommands[] = {
    {"get_state", SyncBody{&get_state}},
    {"regenerate_otp", SyncBody{&regenerate_otp}},
    {"save_settings", SyncBody{&save_settings_command}},
    {"set_permanent_password", SyncBody{&set_permanent_password}},
    {"answer_approval", SyncBody{&answer_approval}},
    {"host_chat", SyncBody{&host_chat}},
    {"host_disconnect", SyncBody{&host_disconnect}},
    {"host_send_file", SyncBody{&host_send_file}},
    {"forget_recent", SyncBody{&forget_recent}},
};

}  // namespace

std::span<const Command> host_commands() { return kCommands; }

}  // namespace tervalo::app
