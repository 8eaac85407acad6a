/*
 * Keeps a mutex-guarded count per source group, raised by take and lowered when a slot's deleter
 * runs; a count that falls to zero is erased.
 */
#include "source_counts.hpp"

#include "tervalo/server/source_group.hpp"

namespace tervalo::server {

void SourceSlot::GiveBack::operator()(SourceCounts* counts) const { counts->give_back(group); }

std::optional<SourceSlot> SourceCounts::take(const asio::ip::address& source) {
  auto group = source_group(source);
  std::lock_guard lock(mutex_);
  auto& held = held_[group];
  if (held >= per_source_) {
    // With a limit of 0, operator[] has just created this entry for nothing.
    if (held == 0) held_.erase(group);
    return std::nullopt;
  }
  ++held;
  return SourceSlot(*this, std::move(group));
}

void SourceCounts::give_back(const asio::ip::address& group) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(group);
  if (it != held_.end() && --it->second == 0) held_.erase(it);
}

}  // namespace tervalo::server
