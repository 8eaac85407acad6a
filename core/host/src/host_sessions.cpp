/*
 * Keeps the table of running host sessions and lets the host act on one by id: end it, chat or
 * send a file. host_session adds an entry when a session starts and removes it while undoing the
 * session. One mutex guards the table, and callers reach a session through the queue ends stored
 * in its entry.
 */
#include <algorithm>
#include <mutex>
#include <vector>

#include "tervalo/core/file_send.hpp"
#include "tervalo/core/host_session_entry.hpp"
#include "tervalo/core/host_shared.hpp"

namespace tervalo::core {

struct HostShared::Sessions {
  mutable std::mutex mutex;
  std::vector<HostSessionEntry> entries;

  // Call with mutex held; the pointer is good only until entries changes or the lock ends.
  HostSessionEntry* find(std::uint64_t session) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.session == session; });
    return it == entries.end() ? nullptr : &*it;
  }
};

HostShared::HostShared(const proto::Identity& identity, HostConfig config, std::shared_ptr<platform::Platform> platform,
                       rt::Sender<HostEvent> host_events, rt::BlockingPool& blocking, AuthFailureLog::Now clock)
    : identity_(identity),
      config_(std::move(config)),
      platform_(std::move(platform)),
      host_events_(std::move(host_events)),
      blocking_(blocking),
      auth_failures_(std::move(clock)),
      sessions_(std::make_shared<Sessions>()) {}

HostShared::~HostShared() = default;

// The flag is set before the commands go out, so the closing sequence finds it. Bye precedes Stop
// so that the farewell is queued first, and the entry stays until remove_session.
bool HostShared::disconnect(std::uint64_t session) {
  std::lock_guard lock(sessions_->mutex);
  HostSessionEntry* entry = sessions_->find(session);
  if (entry == nullptr) return false;
  *entry->closed_by_host = true;
  SessionCommand bye = proto::session::Bye{"El equipo remoto ha cerrado la sesión"};
  (void)entry->commands.send(std::move(bye));
  (void)entry->commands.send(Stop{});
  return true;
}

bool HostShared::chat(std::uint64_t session, std::string text) {
  std::lock_guard lock(sessions_->mutex);
  HostSessionEntry* entry = sessions_->find(session);
  if (entry == nullptr) return false;
  SessionCommand line = proto::session::Chat{std::move(text)};
  return entry->commands.send(std::move(line));
}

// Copies what the upload needs and unlocks before spawning it. The returned id says that the
// upload was started, not that it succeeded.
std::optional<std::uint32_t> HostShared::send_file(std::uint64_t session, std::filesystem::path path) {
  std::unique_lock lock(sessions_->mutex);
  HostSessionEntry* entry = sessions_->find(session);
  if (entry == nullptr) return std::nullopt;
  SendContext context{entry->registry, SessionQueues{entry->commands, entry->frame_queue, entry->file_data}, &blocking_};
  const auto executor = entry->executor;
  lock.unlock();
  const std::uint32_t id = next_host_transfer_id();
  spawn_upload(executor, std::move(context), id, std::move(path)).detach();
  return id;
}

void HostShared::add_session(HostSessionEntry entry) {
  std::lock_guard lock(sessions_->mutex);
  sessions_->entries.push_back(std::move(entry));
}

void HostShared::remove_session(std::uint64_t session) {
  std::vector<HostSessionEntry> removed;  // their queue ends go outside the lock
  std::lock_guard lock(sessions_->mutex);
  auto& entries = sessions_->entries;
  // Moves the matching entries behind the kept ones without changing the kept order; an unknown id
  // removes nothing.
  const auto first = std::stable_partition(entries.begin(), entries.end(),
                                           [&](const auto& e) { return e.session != session; });
  std::move(first, entries.end(), std::back_inserter(removed));
  entries.erase(first, entries.end());
}

std::size_t HostShared::session_count() const {
  std::lock_guard lock(sessions_->mutex);
  return sessions_->entries.size();
}

}  // namespace tervalo::core
