#include <chrono>

#include <gtest/gtest.h>

#include "tervalo/core/auth_failure_log.hpp"

namespace tervalo::core {
namespace {

using namespace std::chrono_literals;
using Clock = AuthFailureLog::Clock;

struct FakeClock {
  Clock::time_point now = Clock::time_point{} + 1000h;
  AuthFailureLog::Now fn() {
    return [this] { return now; };
  }
};

void record_failures(AuthFailureLog& log, int n) {
  for (int i = 0; i < n; ++i) {
    auto attempt = log.begin_attempt();
    ASSERT_TRUE(attempt);
    attempt->record_failure();
  }
}

TEST(AuthFailureLog, FifthFailureLocksAndAgeReleases) {
  FakeClock clock;
  AuthFailureLog log(clock.fn());
  record_failures(log, 4);
  EXPECT_TRUE(log.begin_attempt()) << "four failures do not lock";
  record_failures(log, 1);
  EXPECT_FALSE(log.begin_attempt());

  // A failure exactly 60 s old still counts; one nanosecond more and it is gone.
  clock.now += 60s;
  EXPECT_FALSE(log.begin_attempt());
  clock.now += 1ns;
  EXPECT_TRUE(log.begin_attempt());
  EXPECT_EQ(log.recent_failures(), 0U);
}

TEST(AuthFailureLog, FailuresSpreadOverTimeArePrunedOneByOne) {
  FakeClock clock;
  AuthFailureLog log(clock.fn());
  record_failures(log, 1);
  clock.now += 30s;
  record_failures(log, 4);
  EXPECT_FALSE(log.begin_attempt());
  clock.now += 30s + 1ns;  // only the first one has aged out
  EXPECT_EQ(log.recent_failures(), 4U);
  EXPECT_TRUE(log.begin_attempt());
}

TEST(AuthFailureLog, AttemptsInProgressCountTowardsTheLimit) {
  FakeClock clock;
  AuthFailureLog log(clock.fn());
  record_failures(log, 2);
  auto a = log.begin_attempt();
  auto b = log.begin_attempt();
  auto c = log.begin_attempt();
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(log.begin_attempt()) << "2 failures + 3 undecided attempts";
  c.reset();  // an attempt that ends without a wrong confirmation frees its place
  EXPECT_TRUE(log.begin_attempt());
}

TEST(AuthFailureLog, WithdrawnFailureNoLongerCounts) {
  FakeClock clock;
  AuthFailureLog log(clock.fn());
  record_failures(log, 4);
  auto attempt = log.begin_attempt();
  ASSERT_TRUE(attempt);
  const auto instant = attempt->record_failure();
  EXPECT_FALSE(log.begin_attempt());
  log.withdraw(instant);
  EXPECT_EQ(log.recent_failures(), 4U);
  EXPECT_TRUE(log.begin_attempt());
}

TEST(AuthFailureLog, FutureInstantCountsAsNew) {
  FakeClock clock;
  AuthFailureLog log(clock.fn());
  record_failures(log, 5);
  clock.now -= 10min;  // the clock seen by a later check lies before the records
  EXPECT_FALSE(log.begin_attempt());
}

}  // namespace
}  // namespace tervalo::core
