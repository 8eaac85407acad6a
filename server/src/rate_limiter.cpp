/*
 * Limits requests per source group with token buckets that refill over time and pay one token for
 * each allowed request. allow() holds the mutex throughout; refill() and forget_full() take no
 * lock and rely on that.
 */
#include "tervalo/server/rate_limiter.hpp"

#include <algorithm>

#include "tervalo/server/source_group.hpp"

namespace tervalo::server {

RateLimiter::RateLimiter(double per_minute, double burst, std::size_t max_tracked)
    : per_second_(per_minute / 60.0), burst_(std::max(1.0, burst)), max_tracked_(std::max<std::size_t>(1, max_tracked)) {}

double RateLimiter::refill(Bucket& bucket, clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
  // An older `now` neither removes tokens nor moves the bucket's time back.
  if (elapsed > 0) {
    bucket.tokens = std::min(burst_, bucket.tokens + elapsed * per_second_);
    bucket.updated = now;
  }
  return bucket.tokens;
}

void RateLimiter::forget_full(clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    // A full bucket behaves like a new one, so dropping it changes no later answer.
    if (refill(it->second, now) >= burst_) it = buckets_.erase(it);
    else ++it;
  }
}

bool RateLimiter::allow(const asio::ip::address& source, clock::time_point now) {
  if (per_second_ <= 0) return true;
  const auto key = source_group(source);
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_tracked_) forget_full(now);
    // With every bucket still in use, a new group is refused.
    if (buckets_.size() >= max_tracked_) return false;
    it = buckets_.emplace(key, Bucket{burst_, now}).first;
  }
  if (refill(it->second, now) < 1.0) return false;
  it->second.tokens -= 1.0;
  return true;
}

}  // namespace tervalo::server
