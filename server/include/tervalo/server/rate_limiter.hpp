#pragma once

// A token bucket per source (see source_group). The table is bounded: when it is full, buckets that have
// refilled completely (and so carry no information) are forgotten first; if none has, the request
// is refused rather than letting the table grow.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <unordered_map>

#include <asio/ip/address.hpp>

namespace tervalo::server {

class RateLimiter {
 public:
  using clock = std::chrono::steady_clock;

  // per_minute == 0 disables the limiter.
  RateLimiter(double per_minute, double burst, std::size_t max_tracked = 65536);

  bool allow(const asio::ip::address& source, clock::time_point now = clock::now());

 private:
  struct Bucket {
    double tokens;
    clock::time_point updated;
  };
  double refill(Bucket& bucket, clock::time_point now) const;
  void forget_full(clock::time_point now);

  double per_second_;
  double burst_;
  std::size_t max_tracked_;
  std::mutex mutex_;
  std::unordered_map<asio::ip::address, Bucket> buckets_;
};

}  // namespace tervalo::server
