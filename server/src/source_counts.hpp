#pragma once

// How many connections each source holds, so that one source cannot take every place.

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <memory>
#include <utility>

#include <asio/ip/address.hpp>

namespace tervalo::server {

class SourceCounts;

// One connection counted against its source until it is released or dies.
class SourceSlot {
 public:
  SourceSlot() = default;
  void release() { counts_.reset(); }

 private:
  friend class SourceCounts;
  struct GiveBack {
    asio::ip::address group;
    void operator()(SourceCounts* counts) const;
  };
  SourceSlot(SourceCounts& counts, asio::ip::address group) : counts_(&counts, GiveBack{std::move(group)}) {}

  std::unique_ptr<SourceCounts, GiveBack> counts_;
};

class SourceCounts {
 public:
  explicit SourceCounts(std::size_t per_source) : per_source_(per_source) {}

  // A slot for one more connection from `source`; none when its source already holds its limit.
  std::optional<SourceSlot> take(const asio::ip::address& source);

 private:
  friend class SourceSlot;
  void give_back(const asio::ip::address& group);

  const std::size_t per_source_;
  std::mutex mutex_;
  std::unordered_map<asio::ip::address, std::size_t> held_;
};

}  // namespace tervalo::server
