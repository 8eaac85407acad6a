#pragma once

// The copy of the application state that the main page receives. It says whether there is a
// permanent password, never what its verifier is.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tervalo/app/app_state.hpp"

namespace tervalo::app {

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
  // The settings as the page sees them: whether there is a permanent password, the effective
  // download folder and whether it is a custom one; the recent list stands apart.
  nlohmann::ordered_json settings;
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
