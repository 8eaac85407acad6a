#pragma once

#include <atomic>
#include <cstddef>

#include "registry.hpp"
#include "tervalo/server/rate_limiter.hpp"
#include "tervalo/server/relay_config.hpp"

namespace tervalo::server {

// What every connection of one running relay shares.
struct ServerState {
  explicit ServerState(RelayConfig cfg)
      : config(std::move(cfg)), limiter(config.limits.requests_per_minute, config.limits.request_burst) {}

  const RelayConfig config;
  RateLimiter limiter;
  Registry registry;
  std::atomic<std::size_t> connections{0};
};

}  // namespace tervalo::server
