#pragma once

// Registered host links by device ID and pending pairings by token, behind one mutex.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "rendezvous.hpp"
#include "tervalo/proto/bytes.hpp"

namespace tervalo::server {

class HostLink;

class Registry {
 public:
  // Makes `link` the one for `id`; returns the link it replaced, if any.
  std::shared_ptr<HostLink> register_host(std::uint64_t id, std::shared_ptr<HostLink> link);
  // Forgets `link` unless a newer one has replaced it already.
  void remove_host(std::uint64_t id, const HostLink* link);
  std::shared_ptr<HostLink> find_host(std::uint64_t id);

  // False when `max_pending` pairings are already waiting.
  bool add_pending(const proto::Bytes& token, std::shared_ptr<Rendezvous> rendezvous, std::size_t max_pending);
  // Removes and returns the pairing, so that a token works once.
  std::shared_ptr<Rendezvous> take_pending(const proto::Bytes& token);

  void clear();

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<HostLink>> hosts_;
  std::map<proto::Bytes, std::shared_ptr<Rendezvous>> pending_;
};

}  // namespace tervalo::server
