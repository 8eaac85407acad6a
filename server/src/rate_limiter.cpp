#include "tervalo/server/rate_limiter.hpp"

#include <algorithm>

namespace tervalo::server {

namespace {

// One IPv6 holder gets a whole /64, so one bucket covers it: per address, a single holder could
// fill the table and shut everyone else out. An IPv4-mapped address counts as its IPv4 address.
asio::ip::address bucket_key(const asio::ip::address& source) {
  if (!source.is_v6()) return source;
  const auto v6 = source.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), std::uint8_t{0});
  return asio::ip::address_v6(bytes);
}

}  // namespace

RateLimiter::RateLimiter(double per_minute, double burst, std::size_t max_tracked)
    : per_second_(per_minute / 60.0), burst_(std::max(1.0, burst)), max_tracked_(std::max<std::size_t>(1, max_tracked)) {}

double RateLimiter::refill(Bucket& bucket, clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
  if (elapsed > 0) {
    bucket.tokens = std::min(burst_, bucket.tokens + elapsed * per_second_);
    bucket.updated = now;
  }
  return bucket.tokens;
}

void RateLimiter::forget_full(clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    if (refill(it->second, now) >= burst_) it = buckets_.erase(it);
    else ++it;
  }
}

bool RateLimiter::allow(const asio::ip::address& source, clock::time_point now) {
  if (per_second_ <= 0) return true;
  const auto key = bucket_key(source);
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_tracked_) forget_full(now);
    if (buckets_.size() >= max_tracked_) return false;
    it = buckets_.emplace(key, Bucket{burst_, now}).first;
  }
  if (refill(it->second, now) < 1.0) return false;
  it->second.tokens -= 1.0;
  return true;
}

}  // namespace tervalo::server
