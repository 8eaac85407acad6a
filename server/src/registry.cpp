/*
 * Keeps the shared tables of host links and pending pairings, taking the one mutex for each
 * operation. Callers get shared_ptrs, so what they found stays valid after the lock is released,
 * even if its entry is removed.
 */
#include "registry.hpp"

#include "host_link.hpp"

namespace tervalo::server {

std::shared_ptr<HostLink> Registry::register_host(std::uint64_t id, std::shared_ptr<HostLink> link) {
  std::lock_guard lock(mutex_);
  // Creates an empty slot for a new ID, so `previous` is then null.
  auto& slot = hosts_[id];
  auto previous = std::move(slot);
  slot = std::move(link);
  return previous;
}

void Registry::remove_host(std::uint64_t id, const HostLink* link) {
  std::lock_guard lock(mutex_);
  auto it = hosts_.find(id);
  if (it != hosts_.end() && it->second.get() == link) hosts_.erase(it);
}

std::shared_ptr<HostLink> Registry::find_host(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = hosts_.find(id);
  return it == hosts_.end() ? nullptr : it->second;
}

bool Registry::add_pending(const proto::Bytes& token, std::shared_ptr<Rendezvous> rendezvous,
                           std::size_t max_pending) {
  std::lock_guard lock(mutex_);
  if (pending_.size() >= max_pending) return false;
  // Also false for a token already present, whose pairing stays untouched.
  return pending_.emplace(token, std::move(rendezvous)).second;
}

std::shared_ptr<Rendezvous> Registry::take_pending(const proto::Bytes& token) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(token);
  if (it == pending_.end()) return nullptr;
  auto rendezvous = std::move(it->second);
  pending_.erase(it);
  return rendezvous;
}

void Registry::clear() {
  // Declared outside the locked block, so links and pairings released here are destroyed after the
  // mutex is free.
  std::unordered_map<std::uint64_t, std::shared_ptr<HostLink>> hosts;
  std::map<proto::Bytes, std::shared_ptr<Rendezvous>> pending;
  {
    std::lock_guard lock(mutex_);
    hosts.swap(hosts_);
    pending.swap(pending_);
  }
}

}  // namespace tervalo::server
