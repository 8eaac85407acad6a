#include "tervalo/app/host_values.hpp"

#include <limits.h>
#include <unistd.h>

#include "tervalo/core/file_names.hpp"
#include "tervalo/core/update_check.hpp"

namespace tervalo::app {

std::string computer_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer, so the final zero stays even if a long name is cut without a
  // terminator. On failure the name is empty.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return core::lossy_utf8(name);
}

proto::Bytes update_public_key(std::string_view hex) {
  // The access key's trim is the same white-space rule.
  return core::decode_update_public_key(core::access_key_from_setting(hex).value_or(std::string()));
}

void apply_settings(const Settings& settings, core::HostConfig& config) {
  config.server = settings.server;
  config.access_key = core::access_key_from_setting(settings.access_key);
  config.allow = settings.allow;
  config.download_dir = effective_download_dir(settings);
}

core::HostConfig build_host_config(const Settings& settings, std::string hostname, std::string otp, std::string os) {
  core::HostConfig config;
  apply_settings(settings, config);
  config.hostname = std::move(hostname);
  config.spare_text = "";
  config.os = std::move(os);
  config.app_version = std::string(APP_VERSION);
  config.otp = std::move(otp);
  config.permanent_verifier = settings.permanent_secret;
  config.update_public_key = update_public_key();
  config.build = BUILD_NUMBER;
  config.is_app = true;
  config.fps = core::DEFAULT_HOST_FPS;
  config.jpeg_quality = core::DEFAULT_HOST_JPEG_QUALITY;
  return config;
}

}  // namespace tervalo::app
