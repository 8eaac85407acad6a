#include "viewer_info.hpp"

#include <cmath>

#include "tervalo/core/file_names.hpp"
#include "tervalo/platform/platform.hpp"
#include "tervalo/proto/identity.hpp"

namespace tervalo::app {

using ordered_json = nlohmann::ordered_json;

namespace {

ordered_json display_json(const proto::DisplayInfo& d) {
  return {
      {"index", d.index},
      {"name", d.name},
      {"x", d.x},
      {"y", d.y},
      {"width", d.width},
      {"height", d.height},
      // JSON has no infinity or NaN.
      {"scale", std::isfinite(d.scale) ? ordered_json(d.scale) : ordered_json(nullptr)},
      {"primary", d.primary},
  };
}

ordered_json host_info_json(const proto::HostInfo& info) {
  // Made an array from the start, so a host without displays gives [] and not null.
  ordered_json displays = ordered_json::array();
  for (const auto& d : info.displays) displays.push_back(display_json(d));
  return {
      {"hostname", info.hostname},
      {"os", info.os},
      {"displays", std::move(displays)},
      {"current_display", info.current_display},
      {"permissions",
       {{"input", info.permissions.input},
        {"clipboard", info.permissions.clipboard},
        {"files", info.permissions.files}}},
  };
}

}  // namespace

// The entry must hold a session, which is dereferenced without a check. The download folder goes
// through lossy_utf8 because a path may hold bytes that are not UTF-8, which the JSON library
// refuses to serialize.
ordered_json viewer_info_json(const ViewerEntry& entry, const Settings& settings) {
  return {
      {"host", host_info_json(entry.session->host_info())},
      {"sas", entry.session->sas()},
      {"target", entry.target},
      {"target_formatted", proto::format_id(entry.target)},
      {"name", entry.name},
      {"local_os", platform::os_name()},
      {"download_dir", core::lossy_utf8(effective_download_dir(settings).string())},
      {"quality", settings.quality},
  };
}

}  // namespace tervalo::app
