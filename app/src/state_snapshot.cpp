#include "state_snapshot.hpp"

#include "settings_fields.hpp"

#include "tervalo/core/file_names.hpp"
#include "tervalo/platform/platform.hpp"
#include "tervalo/proto/identity.hpp"

namespace tervalo::app {

using ordered_json = nlohmann::ordered_json;

namespace {

// The file's fields, three of them shown in the page's own terms.
ordered_json settings_view(const Settings& s) {
  const ordered_json stored = settings_json(s);
  ordered_json view = ordered_json::object();
  for (const auto& item : stored.items()) {
    if (item.key() == PERMANENT_SECRET_KEY) {
      view["has_permanent"] = !item.value().is_null();  // never the verifier
    } else if (item.key() == DOWNLOAD_DIR_KEY) {
      view[item.key()] = core::lossy_utf8(effective_download_dir(s).string());
      view["custom_download_dir"] = !item.value().is_null();
    } else if (item.key() != RECENT_KEY) {
      view[item.key()] = item.value();
    }
  }
  return view;
}

std::vector<RecentView> recent_view(const std::vector<Recent>& recent) {
  std::vector<RecentView> out;
  out.reserve(recent.size());
  for (const Recent& r : recent) out.push_back({r.id, proto::format_id(r.id), r.name, r.last});
  return out;
}

}  // namespace

StateSnapshot state_snapshot(AppState& state) {
  // The lock lasts for this statement only. All settings below come from the copy, so a save in
  // the meantime cannot mix old and new values in one snapshot.
  const Settings settings = *state.settings.lock();
  StateSnapshot snap;
  snap.id = proto::device_id(state.host->identity().public_key);
  snap.id_formatted = proto::format_id(snap.id);
  // Outside the nested locks: the download folder may ask the system.
  snap.settings = settings_view(settings);
  snap.recent = recent_view(settings.recent);
  {
    // All three locks are held at once, so the values belong to the same moment. Other code that
    // nests these locks must keep this order, since taking them the other way round could
    // deadlock.
    auto otp = state.otp.lock();
    auto status = state.status.lock();
    auto sessions = state.sessions.lock();
    snap.otp = *otp;
    snap.status = *status;
    snap.sessions = *sessions;
  }
  snap.version = std::string(APP_VERSION);
  snap.os = platform::os_name();
  snap.hostname = state.hostname;
  return snap;
}

ordered_json host_status_json(const HostStatus& status) {
  // A braced list of pairs that each start with a string becomes an object. A missing error is
  // written as null, so the key is present either way.
  return {{"online", status.online},
          {"connecting", status.connecting},
          {"error", status.error ? ordered_json(*status.error) : ordered_json(nullptr)}};
}

ordered_json session_info_json(const SessionInfo& s) {
  return {{"session", s.session}, {"viewer", s.viewer}, {"from", s.from}, {"auth", s.auth}, {"started", s.started}};
}

ordered_json write_state_snapshot(const StateSnapshot& snap) {
  ordered_json recent = ordered_json::array();
  for (const RecentView& r : snap.recent)
    recent.push_back({{"id", r.id}, {"id_formatted", r.id_formatted}, {"name", r.name}, {"last", r.last}});
  ordered_json sessions = ordered_json::array();
  for (const SessionInfo& s : snap.sessions) sessions.push_back(session_info_json(s));
  return {
      {"id", snap.id},
      {"id_formatted", snap.id_formatted},
      {"otp", snap.otp},
      {"status", host_status_json(snap.status)},
      {"settings", snap.settings},
      {"recent", std::move(recent)},
      {"sessions", std::move(sessions)},
      {"version", snap.version},
      {"os", snap.os},
      {"hostname", snap.hostname},
  };
}

}  // namespace tervalo::app
