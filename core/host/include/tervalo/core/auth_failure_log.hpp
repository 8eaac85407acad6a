#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tervalo::core {

inline constexpr std::chrono::seconds LOCKOUT_WINDOW{60};
// More than this many counted failures lock the host.
inline constexpr std::size_t LOCKOUT_LIMIT = 4;

// The host-wide log of recent authentication failures. Besides the recorded failures, every
// attempt that passed the lock-out check and has not been decided yet counts towards the limit, so
// that many parallel connections cannot all slip past one check.
class AuthFailureLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // An attempt in progress; it stops counting when it is dropped, recorded or withdrawn.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    Attempt(const Attempt&) = delete;
    ~Attempt();

    // The confirmation failed: the failure is logged at once, in place of this attempt.
    // Returns the instant recorded.
    Clock::time_point record_failure();

   private:
    friend class AuthFailureLog;
    explicit Attempt(AuthFailureLog* log) : log_(log) {}
    AuthFailureLog* log_;
  };

  explicit AuthFailureLog(Now now = [] { return Clock::now(); });

  // Prunes failures older than the window and counts what is left with the attempts in progress;
  // nullopt when that is more than the limit (the host is locked).
  std::optional<Attempt> begin_attempt();

  // Takes back one recorded failure (a later attempt of the same connection succeeded).
  void withdraw(Clock::time_point instant);

  // Recorded failures still in the window, for inspection.
  std::size_t recent_failures();

 private:
  void prune_locked(Clock::time_point now);

  std::mutex mutex_;
  Now now_;
  std::deque<Clock::time_point> failures_;
  std::size_t in_progress_ = 0;
};

}  // namespace tervalo::core
