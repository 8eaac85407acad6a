/*
 * Counts recent failed logins to decide whether another attempt may start. begin_attempt hands out
 * an Attempt that holds a slot until it is destroyed or record_failure turns it into a logged
 * instant. One mutex guards slots and instants, and the instants stay in ascending order so old
 * ones can be dropped from the front.
 */
#include "tervalo/core/auth_failure_log.hpp"

#include <algorithm>

namespace tervalo::core {

AuthFailureLog::AuthFailureLog(Now now) : now_(std::move(now)) {}

void AuthFailureLog::prune_locked(Clock::time_point now) {
  while (!failures_.empty()) {
    const auto oldest = failures_.front();
    // An instant ahead of a clock that stepped back counts as age zero and stays.
    const auto age = oldest > now ? Clock::duration::zero() : now - oldest;
    if (age <= LOCKOUT_WINDOW) break;
    failures_.pop_front();
  }
}

std::optional<AuthFailureLog::Attempt> AuthFailureLog::begin_attempt() {
  std::lock_guard lock(mutex_);
  prune_locked(now_());
  if (failures_.size() + in_progress_ > LOCKOUT_LIMIT) return std::nullopt;
  ++in_progress_;
  return Attempt(this);
}

void AuthFailureLog::withdraw(Clock::time_point instant) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(failures_.begin(), failures_.end(), instant);
  if (it != failures_.end()) failures_.erase(it);
}

std::size_t AuthFailureLog::recent_failures() {
  std::lock_guard lock(mutex_);
  prune_locked(now_());
  return failures_.size();
}

AuthFailureLog::Attempt::Attempt(Attempt&& other) noexcept : log_(other.log_) { other.log_ = nullptr; }

AuthFailureLog::Attempt::~Attempt() {
  if (log_ == nullptr) return;
  std::lock_guard lock(log_->mutex_);
  --log_->in_progress_;
}

// The slot becomes a logged failure under one lock, so their sum never dips. Call it once at most,
// as log_ is null afterwards. withdraw needs the returned instant, which can be later than now_().
AuthFailureLog::Clock::time_point AuthFailureLog::Attempt::record_failure() {
  std::lock_guard lock(log_->mutex_);
  const auto now = log_->now_();
  // Appended in order even when an injected clock steps backwards, so pruning from the front holds.
  log_->failures_.push_back(log_->failures_.empty() ? now : std::max(now, log_->failures_.back()));
  const auto recorded = log_->failures_.back();
  --log_->in_progress_;
  log_ = nullptr;
  return recorded;
}

}  // namespace tervalo::core
