#include "save_settings.hpp"

#include <tuple>

#include "command_args.hpp"
#include "settings_file.hpp"
#include "snapshot_result.hpp"

#include "tervalo/app/app_log.hpp"
#include "tervalo/app/host_values.hpp"
#include "tervalo/core/host_config.hpp"
#include "tervalo/core/unicode_space.hpp"

namespace tervalo::app {

std::expected<SettingsInput, std::string> decode_settings_input(const CommandCall& call) {
  auto object = decode_arg<nlohmann::json>(call, "input");
  if (!object) return std::unexpected(std::move(object.error()));
  const CommandCall fields{call.command, *object, call.window};
  auto texts = decode_args<std::string, std::string>(fields, "server", "access_key");
  if (!texts) return std::unexpected(std::move(texts.error()));
  SettingsInput input;
  std::tie(input.server, input.access_key) = std::move(*texts);
  for (const AllowanceKey& allowance : ALLOWANCES) {
    auto flag = decode_arg<bool>(fields, allowance.key);
    if (!flag) return std::unexpected(std::move(flag.error()));
    input.allow.*allowance.member = *flag;
  }
  auto rest = decode_args<std::optional<std::string>, bool>(fields, "download_dir", "autostart");
  if (!rest) return std::unexpected(std::move(rest.error()));
  std::tie(input.download_dir, input.autostart) = std::move(*rest);
  return input;
}

CommandResult save_settings(App& app, SettingsInput input) {
  const std::string_view server = core::trim_unicode_space(input.server);
  if (server.empty() || core::contains_unicode_space(server))
    return std::unexpected(std::string("Escribe una dirección de servidor válida"));
  const std::string access_key = core::access_key_from_setting(input.access_key).value_or(std::string());

  bool changed = true;
  {
    auto settings = app.state.settings.lock();
    if (settings->server == server)
      changed = core::access_key_from_setting(settings->access_key).value_or(std::string()) != access_key;
    settings->server = std::string(server);
    settings->access_key = access_key;
    settings->allow = input.allow;
    const bool blank_folder = !input.download_dir || core::trim_unicode_space(*input.download_dir).empty();
    settings->download_dir = blank_folder ? std::nullopt : std::optional<std::filesystem::path>(*input.download_dir);
    settings->autostart = input.autostart;
    const Settings copy = *settings;
    app.state.host->update_config([&copy](core::HostConfig& config) { apply_settings(copy, config); });
  }
  auto written = persist_settings(app.state);

  if (auto registered = app.ui.set_autostart(input.autostart); !registered)
    app_log()->warn("inicio automático: {}", registered.error());

  if (changed) {
    *app.state.status.lock() = HostStatus{.online = false, .connecting = true, .error = std::nullopt};
    app.state.host->server_link_wakeup().notify_one();
  }
  return snapshot_after_write(app.state, written);
}

}  // namespace tervalo::app
