/*
 * Asks Windows which monitors exist and what is known about each. Enumeration yields plain
 * handles; monitor_facts() then runs the separate queries for one handle and leaves a value empty
 * when its query fails, so one failure does not hide the rest. The GDI device name from
 * GetMonitorInfoW is the key to the friendly name and the display mode, so both depend on that
 * call, while the DPI needs only the handle.
 */
#include "monitors.hpp"

#include <shellscalingapi.h>

#include <fmt/format.h>

#include <optional>

#include "tervalo/platform/screen.hpp"
#include "win_text.hpp"

namespace tervalo::platform::win32 {
namespace {

// EnumDisplayMonitors calls this once per monitor; `out` carries the address of the caller's
// vector. Returning FALSE would stop the enumeration early.
BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  reinterpret_cast<std::vector<HMONITOR>*>(out)->push_back(monitor);
  return TRUE;
}

std::optional<MONITORINFOEXW> monitor_info(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // The size tells Windows that this is the extended structure, so that szDevice is filled in too.
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) {
    return std::nullopt;
  }
  return info;
}

// The target name of the active display path whose source is this GDI device.
std::optional<std::string> friendly_name(const wchar_t* device) {
  UINT32 path_count = 0;
  UINT32 mode_count = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
  // If the display setup grows after the sizes were read, the buffers are too small and this
  // fails; the name is then just absent.
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count, modes.data(), nullptr) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The query writes back how many paths it really filled, which can be fewer than were allocated.
  paths.resize(path_count);
  for (const auto& path : paths) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = path.sourceInfo.adapterId;
    source.header.id = path.sourceInfo.id;
    // A source that cannot be read is skipped like one that does not match, but once the source
    // matches, a failing target query ends the search.
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS ||
        std::wstring_view(source.viewGdiDeviceName) != device) {
      continue;
    }
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof target;
    target.header.adapterId = path.targetInfo.adapterId;
    target.header.id = path.targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return to_utf8(target.monitorFriendlyDeviceName);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> effective_dpi(HMONITOR monitor) {
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  // Only the horizontal value is used, since Windows reports the same DPI for both axes. Zero
  // counts as unknown.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) {
    return std::nullopt;
  }
  return dpi_x;
}

std::expected<DisplayMode, std::string> mode_of(const std::optional<MONITORINFOEXW>& info) {
  if (!info) {
    return std::unexpected(last_error_text("GetMonitorInfoW"));
  }
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (!EnumDisplaySettingsW(info->szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
    return std::unexpected(fmt::format("EnumDisplaySettingsW ha fallado para {}",
                                       to_utf8(info->szDevice).value_or("?")));
  }
  // The position is in desktop coordinates, so it is negative for a monitor left of or above the
  // primary one.
  return DisplayMode{mode.dmPosition.x, mode.dmPosition.y, mode.dmPelsWidth, mode.dmPelsHeight};
}

}  // namespace

std::expected<std::vector<HMONITOR>, std::string> enumerate_monitors() {
  std::vector<HMONITOR> monitors;
  if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&monitors))) {
    return std::unexpected(last_error_text("EnumDisplayMonitors"));
  }
  if (monitors.empty()) {
    return std::unexpected(std::string(kNoDisplayText));
  }
  return monitors;
}

MonitorFacts monitor_facts(HMONITOR monitor) {
  const auto info = monitor_info(monitor);
  MonitorFacts facts;
  if (info) {
    facts.friendly_name = friendly_name(info->szDevice);
    facts.device_name = to_utf8(info->szDevice);
    facts.primary = info->dwFlags == MONITORINFOF_PRIMARY;
  }
  facts.dpi = effective_dpi(monitor);
  facts.mode = mode_of(info);
  return facts;
}

// Skips the name and DPI queries, which a capture does not need.
std::expected<DisplayMode, std::string> current_mode(HMONITOR monitor) { return mode_of(monitor_info(monitor)); }

}  // namespace tervalo::platform::win32
