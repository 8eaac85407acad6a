#include <algorithm>

#include <gtk/gtk.h>

#include "tervalo/app/app_folders.hpp"
#include "tervalo/app/app_log.hpp"
#include "tervalo/app/build_info.hpp"
#include "tervalo/app/crash_hook.hpp"
#include "tervalo/app/deep_link.hpp"
#include "tervalo/app/host_event_pump.hpp"
#include "tervalo/app/host_values.hpp"
#include "tervalo/app/ui_names.hpp"
#include "tervalo/app/window_events.hpp"
#include "tervalo/core/server_link.hpp"
#include "tervalo/core/otp.hpp"
#include "tervalo/platform/platform.hpp"
#include "tervalo/program/program.hpp"
#include "tervalo/proto/identity.hpp"
#include "tervalo/shell/deep_link_registration.hpp"
#include "tervalo/shell/desktop_entry.hpp"

namespace tervalo::program {
namespace {

constexpr const char* kIconResource = "/tervalo/pages/icon.png";

// The tray takes its icon by name from the user's icon theme: the embedded icon goes there.
void install_theme_icon() {
  auto data_home = shell::user_data_folder();
  if (!data_home) return;
  // Returns a reference that this function owns, or null when the resource is not in the program.
  GBytes* bytes = g_resources_lookup_data(kIconResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const auto folder = *data_home / "icons" / "hicolor" / "128x128" / "apps";
  std::error_code error;
  // The error is not looked at: without the folder the write below fails too, and the tray is
  // still created.
  std::filesystem::create_directories(folder, error);
  (void)shell::write_file_atomically(folder / (std::string(app::APP_IDENTIFIER) + ".png"), std::string_view(data, size));
  // Released only after the write, because the string_view points into these bytes.
  g_bytes_unref(bytes);
}

// Sets the default for windows that have no icon of their own. GTK keeps its own reference, so the
// one obtained here is given back; a resource that fails to load leaves the default unchanged.
void set_window_icon() {
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(kIconResource, nullptr)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
}

}  // namespace

// Finds the flag at any position, but only as a whole argument: "--minimizado=1" does not count.
bool started_hidden(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments, "--minimizado") != arguments.end();
}

shell::WindowConfig main_window(bool visible) {
  return {.label = app::MAIN_WINDOW,
          .page = "index.html",
          .title = std::string(app::PRODUCT_NAME),
          .size = {940, 660},
          .minimum_size = shell::Size{780, 580},
          .centred = true,
          .visible = visible};
}

std::expected<void, std::string> setup_app(Program& program) {
  // This creates the folder, whereas settings_path only works out a name inside it. The identity
  // is then loaded from, or created in, the same folder.
  auto folder = app::make_app_folder();
  if (!folder) return std::unexpected(folder.error());
  auto settings_file = app::settings_path();
  if (!settings_file) return std::unexpected(settings_file.error());
  app::Settings settings = app::read_settings(*settings_file);

  auto identity = proto::load_or_create_identity(*folder);
  if (!identity) return std::unexpected(identity.error());
  app::app_log()->info("identidad cargada id={}", proto::format_id(proto::device_id(identity->public_key)));

  std::string hostname = app::computer_name();
  std::string otp = core::generate_otp();
  // Built before settings, hostname and otp are moved into the state below; after those moves
  // their contents can no longer be relied on.
  core::HostConfig config = app::build_host_config(settings, hostname, otp, platform::os_name());
  auto [events, events_receiver] = rt::unbounded_channel<core::HostEvent>();
  auto platform = platform::make_platform();
  auto host = std::make_shared<core::HostShared>(*identity, std::move(config), std::move(platform), std::move(events),
                                                 program.runtime.blocking());
  // The state shares the host with the server_link task, so both work on the same object.
  program.state = std::make_unique<app::AppState>(*settings_file, std::move(hostname), host, std::move(settings),
                                                  std::move(otp));
  // Built from the state, the windows and the runtime that Program owns, so all three must exist
  // by now.
  program.app = std::make_unique<app::App>(app::App{*program.state, *program.ui, program.runtime});

  // Both tasks are detached: nothing here waits for them, and they start only once the app and the
  // host exist.
  program.runtime.spawn(app::guarded("server_link", core::server_link(host))).detach();
  program.runtime.spawn(app::guarded("host_event_pump", app::host_event_pump(*program.app, std::move(events_receiver))))
      .detach();

  set_window_icon();
  shell::TrayOptions tray;
  // The icon file is put in the theme before the tray is created, since the tray is given only its
  // name.
  install_theme_icon();
  tray.icon = std::string(app::APP_IDENTIFIER);
  // Uses program.app without a test, which holds because it was set above, before the tray
  // existed.
  auto created = shell::Tray::create(std::move(tray), [&program](std::string_view item) {
    app::on_tray_menu(*program.app, item);
  });
  if (!created) return std::unexpected(created.error());
  program.tray = std::move(*created);
  return {};
}

std::expected<void, std::string> setup_hook(Program& program) {
  if (auto set_up = setup_app(program); !set_up) return set_up;
  // Without a known program path there is nothing to register, and a failed registration is only a
  // warning, since the program works without links.
  if (auto self = shell::current_program_path()) {
    auto registered = shell::register_deep_link_handler(
        {std::string(app::APP_IDENTIFIER), std::string(app::PRODUCT_NAME), "tervalo-remote", *self});
    if (!registered) app::app_log()->warn("enlaces tervalo-remote: {}", registered.error());
  }
  // Comes last because offering the link needs the app that setup_app made.
  if (auto id = app::first_deep_link(program.arguments)) app::offer_deep_link(*program.app, *id);
  return {};
}

}  // namespace tervalo::program
