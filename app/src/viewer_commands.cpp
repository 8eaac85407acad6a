#include <optional>
#include <utility>

#include "tervalo/app/app_log.hpp"
#include "tervalo/app/command_args.hpp"
#include "tervalo/app/find_viewer.hpp"
#include "tervalo/app/quality_preset.hpp"
#include "tervalo/app/settings_file.hpp"
#include "tervalo/app/viewer_channel_pump.hpp"
#include "tervalo/app/viewer_info.hpp"
#include "tervalo/core/unicode_space.hpp"
#include "tervalo/proto/debug.hpp"
#include "tervalo/proto/input_event.hpp"
#include "viewer_command_bodies.hpp"

namespace tervalo::app {

namespace msg = proto::session;

std::expected<void, std::string> own_viewer_window(const CommandCall& call, std::uint32_t n) {
  // Another window is told what it would hear for a session that is gone: nothing about this one.
  if (call.window != viewer_window_label(n)) return std::unexpected(std::string(SESSION_GONE));
  return {};
}

namespace {

// Decodes the arguments and checks that the calling window owns n, the first of them.
template <typename... T, typename... Keys>
std::expected<std::tuple<std::uint32_t, T...>, std::string> viewer_args(const CommandCall& call, Keys... keys) {
  auto args = decode_args<std::uint32_t, T...>(call, "n", keys...);
  if (!args) return args;
  if (auto own = own_viewer_window(call, std::get<0>(*args)); !own) return std::unexpected(std::move(own.error()));
  return args;
}

// Runs `act` on the session of window n.
template <typename Act>
CommandResult with_viewer(App& app, std::uint32_t n, Act act) {
  auto session = find_viewer(app.state, n);
  if (!session) return std::unexpected(std::move(session.error()));
  return act(**session);
}

CommandResult viewer_info(App& app, const CommandCall& call) {
  auto args = viewer_args(call);
  if (!args) return std::unexpected(std::move(args.error()));
  auto [n] = *args;
  auto viewers = app.state.viewers.lock();
  auto it = viewers->find(n);
  if (it == viewers->end()) return std::unexpected(std::string(SESSION_GONE));
  auto settings = app.state.settings.lock();  // viewers, then settings
  return viewer_info_json(it->second, *settings);
}

CommandResult viewer_attach(App& app, const CommandCall& call) {
  auto args = viewer_args<std::uint64_t>(call, "channel");
  if (!args) return std::unexpected(std::move(args.error()));
  auto [n, channel_id] = *args;
  auto channel = app.ui.channel(call.window, channel_id);
  if (!channel) return std::unexpected(fmt::format("el argumento «channel» de la orden {} no es válido", call.command));
  std::optional<SessionEvents> events;
  std::shared_ptr<SharedClipboardText> last_clipboard;
  {
    auto viewers = app.state.viewers.lock();
    auto it = viewers->find(n);
    if (it == viewers->end()) return std::unexpected(std::string(SESSION_GONE));
    if (!it->second.events) return std::unexpected(std::string("La ventana ya está conectada"));
    events.emplace(std::move(*it->second.events));
    it->second.events.reset();
    last_clipboard = it->second.last_clipboard;
  }
  start_viewer_channel_pump(app, n, std::move(*events), std::move(last_clipboard), std::move(channel));
  return nullptr;
}

CommandResult viewer_input(App& app, const CommandCall& call) {
  auto args = viewer_args<proto::InputEvent>(call, "event");
  if (!args) return std::unexpected(std::move(args.error()));
  auto& [n, event] = *args;
  // Never the key code or the typed text: input_log_string shows Key and Text by name alone.
  app_log()->debug("entrada del visor n={} event={}", n, proto::input_log_string(event));
  return with_viewer(app, n, [&event](core::ViewerSession& s) -> CommandResult {
    s.send_input(std::move(event));
    return nullptr;
  });
}

CommandResult viewer_ack(App& app, const CommandCall& call) {
  auto args = viewer_args<std::uint64_t>(call, "seq");
  if (!args) return std::unexpected(std::move(args.error()));
  auto [n, seq] = *args;
  return with_viewer(app, n, [seq](core::ViewerSession& s) -> CommandResult {
    s.ack(seq);
    return nullptr;
  });
}

CommandResult viewer_keyframe(App& app, const CommandCall& call) {
  auto args = viewer_args(call);
  if (!args) return std::unexpected(std::move(args.error()));
  return with_viewer(app, std::get<0>(*args), [](core::ViewerSession& s) -> CommandResult {
    s.request_keyframe();
    return nullptr;
  });
}

CommandResult viewer_display(App& app, const CommandCall& call) {
  auto args = viewer_args<std::uint8_t>(call, "index");
  if (!args) return std::unexpected(std::move(args.error()));
  auto [n, index] = *args;
  return with_viewer(app, n, [index](core::ViewerSession& s) -> CommandResult {
    s.select_display(index);
    return nullptr;
  });
}

CommandResult viewer_quality(App& app, const CommandCall& call) {
  auto args = viewer_args<std::string>(call, "preset");
  if (!args) return std::unexpected(std::move(args.error()));
  auto& [n, preset] = *args;
  const QualityPreset values = quality_preset(preset);
  auto asked = with_viewer(app, n, [values](core::ViewerSession& s) -> CommandResult {
    s.set_quality(values.fps, values.jpeg_quality);
    return nullptr;
  });
  if (!asked) return asked;
  app.state.settings.lock()->quality = std::move(preset);  // also a text outside the table
  if (auto kept = persist_settings(app.state); !kept) return std::unexpected(std::move(kept.error()));
  return nullptr;
}

CommandResult viewer_list_dir(App& app, const CommandCall& call) {
  auto args = viewer_args<std::string>(call, "path");
  if (!args) return std::unexpected(std::move(args.error()));
  auto& [n, path] = *args;
  return with_viewer(app, n, [&path](core::ViewerSession& s) -> CommandResult {
    const std::uint32_t req = s.take_batch_token();
    s.session().queue(msg::ListDir{req, std::move(path)});
    return req;
  });
}

CommandResult viewer_chat(App& app, const CommandCall& call) {
  auto args = viewer_args<std::string>(call, "text");
  if (!args) return std::unexpected(std::move(args.error()));
  auto& [n, text] = *args;
  std::string trimmed(core::trim_unicode_space(text));
  if (trimmed.empty()) return nullptr;  // before any lookup
  return with_viewer(app, n, [&trimmed](core::ViewerSession& s) -> CommandResult {
    s.session().queue(msg::Chat{std::move(trimmed)});
    return nullptr;
  });
}

CommandResult viewer_close(App& app, const CommandCall& call) {
  auto args = viewer_args(call);
  if (!args) return std::unexpected(std::move(args.error()));
  std::optional<ViewerEntry> entry;
  {
    auto viewers = app.state.viewers.lock();
    if (auto node = viewers->extract(std::get<0>(*args))) entry.emplace(std::move(node.mapped()));
  }
  // Closed and let go outside the lock.
  if (entry) entry->session->close();
  return nullptr;
}

CommandResult viewer_upload(App& app, const CommandCall& call) {
  auto args = viewer_args<std::string>(call, "path");
  if (!args) return std::unexpected(std::move(args.error()));
  auto& [n, path] = *args;
  return with_viewer(app, n, [&](core::ViewerSession& s) -> CommandResult {
    // Only a file the user picked in this window: page script cannot send any file it names.
    if (!app.ui.was_chosen_in_dialog(call.window, path)) return std::unexpected(std::string("Elige el archivo en el diálogo"));
    return s.upload(path);
  });
}

constexpr Command kCommands[] = {
    {"viewer_info", SyncBody{viewer_info}},
    {"viewer_attach", SyncBody{viewer_attach}},
    {"viewer_input", SyncBody{viewer_input}},
    {"viewer_ack", SyncBody{viewer_ack}},
    {"viewer_keyframe", SyncBody{viewer_keyframe}},
    {"viewer_display", SyncBody{viewer_display}},
    {"viewer_quality", SyncBody{viewer_quality}},
    {"viewer_list_dir", SyncBody{viewer_list_dir}},
    {"viewer_chat", SyncBody{viewer_chat}},
    {"viewer_close", SyncBody{viewer_close}},
    {"viewer_upload", SyncBody{viewer_upload}},
    {"viewer_download", TaskBody{viewer_download}},
    {"viewer_cancel_file", TaskBody{viewer_cancel_file}},
    {"viewer_sync_clipboard", TaskBody{viewer_sync_clipboard}},
    {"viewer_paste_files", TaskBody{viewer_paste_files}},
};

}  // namespace

std::span<const Command> viewer_commands() { return kCommands; }

}  // namespace tervalo::app
