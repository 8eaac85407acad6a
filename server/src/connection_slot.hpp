#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace tervalo::server {

// One counted client connection; the count drops when the slot (moved along with its socket) dies.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(std::atomic<std::size_t>& counter) : counter_(&counter) { counter_->fetch_add(1); }
  ConnectionSlot(ConnectionSlot&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept {
    if (this != &other) {
      release();
      counter_ = std::exchange(other.counter_, nullptr);
    }
    return *this;
  }
  ~ConnectionSlot() { release(); }

 private:
  void release() {
    if (counter_) counter_->fetch_sub(1);
    counter_ = nullptr;
  }
  std::atomic<std::size_t>* counter_ = nullptr;
};

}  // namespace tervalo::server
