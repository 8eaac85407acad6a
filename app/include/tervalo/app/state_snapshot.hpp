#pragma once

// The copy of the application state that the main page receives. It says whether there is a
// permanent password, never what its verifier is.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tervalo/app/app_state.hpp"

namespace tervalo::app {

struct SettingsView {
  std::string server;
  std::string access_key;  // as stored, untrimmed
  bool has_permanent = false;
  bool allow_approval = false;
  bool allow_input = false;
  bool allow_clipboard = false;
  bool allow_files = false;
  std::string download_dir;  // the effective folder, as text
  bool custom_download_dir = false;
  bool autostart = false;
  std::string quality;

  bool operator==(const SettingsView&) const = default;
};

struct RecentView {
  std::uint64_t id = 0;
  std::string id_formatted;
  std::string name;
  std::int64_t last = 0;

  bool operator==(const RecentView&) const = default;
};

struct StateSnapshot {
  std::uint64_t id = 0;
  std::string id_formatted;
  std::string otp;
  HostStatus status;
  SettingsView settings;
  std::vector<RecentView> recent;
  std::vector<SessionInfo> sessions;
  std::string version;
  std::string os;
  std::string hostname;

  bool operator==(const StateSnapshot&) const = default;
};

// Takes settings alone, then otp -> status -> sessions. Cannot fail.
StateSnapshot state_snapshot(AppState& state);

// JSON with the keys in their fixed order (hence ordered_json).
nlohmann::ordered_json host_status_json(const HostStatus& status);
nlohmann::ordered_json session_info_json(const SessionInfo& session);
nlohmann::ordered_json write_state_snapshot(const StateSnapshot& snapshot);

}  // namespace tervalo::app
