/*
 * Guards the host configuration with a reader/writer lock, passes host events to their channel and
 * hands out transfer ids.
 */
#include "tervalo/core/host_shared.hpp"

#include <mutex>

namespace tervalo::core {

namespace {
std::atomic<std::uint64_t> host_transfer_counter{1};
}

// The counter starts at 1 and steps by 2, giving 1, 3, 5; the cast wraps at 32 bits, so ids can
// repeat but stay odd.
std::uint32_t next_host_transfer_id() {
  return static_cast<std::uint32_t>(host_transfer_counter.fetch_add(2)) | 1U;
}

HostConfig HostShared::config_snapshot() const {
  std::shared_lock lock(config_mutex_);
  return config_;
}

void HostShared::update_config(const std::function<void(HostConfig&)>& change) {
  std::unique_lock lock(config_mutex_);
  // Runs under the exclusive lock: a callback that calls back into config_snapshot() would
  // deadlock.
  change(config_);
}

void HostShared::set_permanent_verifier(std::string_view password) {
  std::optional<std::string> verifier;
  // An empty password clears the verifier; the derivation is done before the lock is taken, so
  // readers don't wait for it.
  if (!password.empty()) verifier = proto::permanent_verifier(password, proto::device_id(identity_.public_key));
  std::unique_lock lock(config_mutex_);
  config_.permanent_verifier = std::move(verifier);
}

void HostShared::emit(HostEvent event) { (void)host_events_.send(std::move(event)); }

}  // namespace tervalo::core
