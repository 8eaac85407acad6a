#pragma once

#include <mutex>
#include <utility>

namespace tervalo::app {

// A value reachable only while its own lock is held: `*field.lock()` for one short look or change.
template <typename T>
class Guarded {
 public:
  class Ref {
   public:
    Ref(std::mutex& mutex, T& value) : lock_(mutex), value_(value) {}
    T& operator*() const { return value_; }
    T* operator->() const { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Ref lock() { return Ref(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace tervalo::app
