/*
 * Holds the configuration together with the limiter, source counts, registry and connection
 * counter that work beside it.
 */
#pragma once

#include <atomic>
#include <cstddef>

#include "registry.hpp"
#include "source_counts.hpp"
#include "tervalo/server/rate_limiter.hpp"
#include "tervalo/server/relay_config.hpp"

namespace tervalo::server {

// What every connection of one running relay shares.
struct ServerState {
  explicit ServerState(RelayConfig cfg)
      : config(std::move(cfg)),
        limiter(config.limits.requests_per_minute, config.limits.request_burst),
        sources(config.limits.max_connections_per_source) {}

  // Declared before limiter and sources because members initialise in declaration order and both
  // read their limits from it.
  const RelayConfig config;
  RateLimiter limiter;
  SourceCounts sources;
  Registry registry;
  std::atomic<std::size_t> connections{0};
};

}  // namespace tervalo::server
