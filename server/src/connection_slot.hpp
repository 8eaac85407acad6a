#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "source_counts.hpp"

namespace tervalo::server {

// One counted client connection; the counts drop when the slot (moved along with its socket) dies.
// It counts against the relay's total and, until the connection is paired, against its source.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(std::atomic<std::size_t>& counter, SourceSlot source = {})
      : counter_(&counter), source_(std::move(source)) {
    counter.fetch_add(1);
  }

  // A paired connection no longer counts against its source: it took a host's consent to make.
  void leave_source() { source_.release(); }

 private:
  struct CountDown {
    void operator()(std::atomic<std::size_t>* counter) const { counter->fetch_sub(1); }
  };
  std::unique_ptr<std::atomic<std::size_t>, CountDown> counter_;
  SourceSlot source_;
};

}  // namespace tervalo::server
