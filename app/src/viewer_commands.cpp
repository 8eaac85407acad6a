#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "command_args.hpp"
#include "settings_file.hpp"
#include "viewer_channel_pump.hpp"
#include "viewer_command_bodies.hpp"
#include "viewer_info.hpp"

#include "tervalo/app/app_log.hpp"
#include "tervalo/app/quality_preset.hpp"
#include "tervalo/app/ui_names.hpp"
#include "tervalo/core/unicode_space.hpp"
#include "tervalo/proto/debug.hpp"
#include "tervalo/proto/input_event.hpp"

namespace tervalo::app {

namespace msg = proto::session;

namespace {

// An argument key as a template argument.
template <std::size_t N>
struct Key {
  char text[N];
  constexpr Key(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT: implicit on purpose
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// What every viewer command does before its body: decode `n` and the body's own arguments in
// order, refuse a window that is not n's own as if the session were gone (it hears nothing about
// another window's session), then find the session when the body takes one (Found FoundViewer)
// rather than the number alone.
template <typename Found, typename... Args, typename... Keys>
std::expected<std::tuple<Found, Args...>, std::string> viewer_call(App& app, const CommandCall& call, Keys... keys) {
  auto args = decode_args<std::uint32_t, Args...>(call, "n", keys...);
  if (!args) return std::unexpected(std::move(args.error()));
  const std::uint32_t n = std::get<0>(*args);
  if (call.window != viewer_window_label(n)) return std::unexpected(std::string(SESSION_GONE));
  auto found = [&]() -> std::expected<Found, std::string> {
    if constexpr (std::is_same_v<Found, FoundViewer>) {
      return find_viewer(app.state, n);
    } else {
      return n;
    }
  }();
  if (!found) return std::unexpected(std::move(found.error()));
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<Found, Args...>(std::move(*found), std::move(std::get<I + 1>(*args))...);
  }(std::index_sequence_for<Args...>{});
}

template <auto Body, typename Signature = decltype(Body)>
struct ViewerCommand;

// A body that runs on the UI thread: (App&, the call, n or its session, its arguments).
template <auto Body, typename Found, typename... Args>
struct ViewerCommand<Body, CommandResult (*)(App&, const CommandCall&, Found, Args...)> {
  template <Key... Keys>
  static CommandResult run(App& app, const CommandCall& call) {
    auto args = viewer_call<std::remove_cvref_t<Found>, std::remove_cvref_t<Args>...>(app, call, Keys.view()...);
    if (!args) return std::unexpected(std::move(args.error()));
    return std::apply([&](auto&... a) { return Body(app, call, std::move(a)...); }, *args);
  }
};

// A task body: (App&, n or its session, its arguments), all taken by value since it runs later.
template <auto Body, typename Found, typename... Args>
struct ViewerCommand<Body, asio::awaitable<CommandResult> (*)(App&, Found, Args...)> {
  template <Key... Keys>
  static std::expected<asio::awaitable<CommandResult>, std::string> run(App& app, const CommandCall& call) {
    auto args = viewer_call<Found, Args...>(app, call, Keys.view()...);
    if (!args) return std::unexpected(std::move(args.error()));
    return std::apply([&](auto&... a) { return Body(app, std::move(a)...); }, *args);
  }
};

// The function the catalogue holds for `Body`, whose own arguments have these keys.
template <auto Body, Key... Keys>
constexpr auto viewer_command = &ViewerCommand<Body>::template run<Keys...>;

CommandResult viewer_info(App& app, const CommandCall&, std::uint32_t n) {
  auto viewers = app.state.viewers.lock();
  auto it = viewers->find(n);
  if (it == viewers->end()) return std::unexpected(std::string(SESSION_GONE));
  auto settings = app.state.settings.lock();  // viewers, then settings
  return viewer_info_json(it->second, *settings);
}

CommandResult viewer_attach(App& app, const CommandCall& call, std::uint32_t n, std::uint64_t channel_id) {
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

CommandResult viewer_input(App& app, const CommandCall&, std::uint32_t n, proto::InputEvent event) {
  // Never the key code or the typed text: input_log_string shows Key and Text by name alone.
  app_log()->debug("entrada del visor n={} event={}", n, proto::input_log_string(event));
  auto viewer = find_viewer(app.state, n);  // after the line: every input leaves one
  if (!viewer) return std::unexpected(std::move(viewer.error()));
  viewer->session->send_input(std::move(event));
  return nullptr;
}

CommandResult viewer_ack(App&, const CommandCall&, const FoundViewer& viewer, std::uint64_t seq) {
  viewer.session->ack(seq);
  return nullptr;
}

CommandResult viewer_keyframe(App&, const CommandCall&, const FoundViewer& viewer) {
  viewer.session->request_keyframe();
  return nullptr;
}

CommandResult viewer_display(App&, const CommandCall&, const FoundViewer& viewer, std::uint8_t index) {
  viewer.session->select_display(index);
  return nullptr;
}

CommandResult viewer_quality(App& app, const CommandCall&, const FoundViewer& viewer, std::string preset) {
  const QualityPreset values = quality_preset(preset);
  viewer.session->set_quality(values.fps, values.jpeg_quality);
  app.state.settings.lock()->quality = std::move(preset);  // also a text outside the table
  if (auto kept = persist_settings(app.state); !kept) return std::unexpected(std::move(kept.error()));
  return nullptr;
}

CommandResult viewer_list_dir(App&, const CommandCall&, const FoundViewer& viewer, std::string path) {
  const std::uint32_t req = viewer.session->take_batch_token();
  viewer.session->session().queue(msg::ListDir{req, std::move(path)});
  return req;
}

CommandResult viewer_chat(App& app, const CommandCall&, std::uint32_t n, std::string text) {
  std::string trimmed(core::trim_unicode_space(text));
  if (trimmed.empty()) return nullptr;  // before any lookup
  auto viewer = find_viewer(app.state, n);
  if (!viewer) return std::unexpected(std::move(viewer.error()));
  viewer->session->session().queue(msg::Chat{std::move(trimmed)});
  return nullptr;
}

CommandResult viewer_close(App& app, const CommandCall&, std::uint32_t n) {
  std::optional<ViewerEntry> entry;
  {
    auto viewers = app.state.viewers.lock();
    if (auto node = viewers->extract(n)) entry.emplace(std::move(node.mapped()));
  }
  // Closed and let go outside the lock.
  if (entry) entry->session->close();
  return nullptr;
}

CommandResult viewer_upload(App& app, const CommandCall& call, const FoundViewer& viewer, std::string path) {
  // Only a file the user picked in this window: page script cannot send any file it names.
  if (!app.ui.was_chosen_in_dialog(call.window, path)) return std::unexpected(std::string("Elige el archivo en el diálogo"));
  return viewer.session->upload(path);
}

constexpr Command kCommands[] = {
    {"viewer_info", SyncBody{viewer_command<viewer_info>}},
    {"viewer_attach", SyncBody{viewer_command<viewer_attach, "channel">}},
    {"viewer_input", SyncBody{viewer_command<viewer_input, "event">}},
    {"viewer_ack", SyncBody{viewer_command<viewer_ack, "seq">}},
    {"viewer_keyframe", SyncBody{viewer_command<viewer_keyframe>}},
    {"viewer_display", SyncBody{viewer_command<viewer_display, "index">}},
    {"viewer_quality", SyncBody{viewer_command<viewer_quality, "preset">}},
    {"viewer_list_dir", SyncBody{viewer_command<viewer_list_dir, "path">}},
    {"viewer_chat", SyncBody{viewer_command<viewer_chat, "text">}},
    {"viewer_close", SyncBody{viewer_command<viewer_close>}},
    {"viewer_upload", SyncBody{viewer_command<viewer_upload, "path">}},
    {"viewer_download", TaskBody{viewer_command<viewer_download, "path">}},
    {"viewer_cancel_file", TaskBody{viewer_command<viewer_cancel_file, "id">}},
    {"viewer_sync_clipboard", TaskBody{viewer_command<viewer_sync_clipboard, "force">}},
    {"viewer_paste_files", TaskBody{viewer_command<viewer_paste_files>}},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const Command> viewer_commands() { return kCommands; }

}  // namespace tervalo::app
