#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace tervalo::platform {

// A backend reachable only while its own lock is held: callers take the guard, make one call through
// it and let it go, so one backend is never used by two threads at once.
template <typename I>
class Locked {
 public:
  class Guard {
   public:
    Guard(std::mutex& m, I& backend) : lock_(m), backend_(backend) {}
    I& operator*() const { return backend_; }
    I* operator->() const { return &backend_; }

   private:
    std::unique_lock<std::mutex> lock_;
    I& backend_;
  };

  explicit Locked(std::shared_ptr<I> backend) : backend_(std::move(backend)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guard lock() { return Guard(mutex_, *backend_); }

 private:
  std::mutex mutex_;
  std::shared_ptr<I> backend_;
};

}  // namespace tervalo::platform
