/*
 * Paints numbered changes on an X display and works out which of them a viewer showed, and how
 * late. The Animator's thread records a time for each change and paints it in a colour that
 * encodes its number; ShownChanges turns a number read back from a picture into the full change
 * count and looks up that time. The list of times is the state both threads share, guarded by the
 * mutex.
 */
#include "screen_changes.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace tervalo::bench {

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::uint32_t Animator::colour_of(std::uint32_t n) {
  // Change 10 has low digit 2 and next digit 1 in base 8, giving 0x503010; change_of reads back 2
  // + 1 * 8 = 10. The added 0x10 puts each channel mid-step, so it may drift by -16 to +15 without
  // changing the number.
  return ((n & 0x7) << 21) | (((n >> 3) & 0x7) << 13) | (((n >> 6) & 0x7) << 5) | 0x101010;
}

std::uint32_t Animator::change_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint32_t>(r >> 5) | (static_cast<std::uint32_t>(g >> 5) << 3) |
         (static_cast<std::uint32_t>(b >> 5) << 6);
}

// The thread is the last member declared, so everything run() uses is constructed before it
// starts.
Animator::Animator(std::string display) : display_(std::move(display)), thread_([this] { run(); }) {}

void Animator::stop() {
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
  }
}

double Animator::cpu_seconds() {
  clockid_t clock{};
  timespec ts{};
  // After stop() the thread is no longer joinable and this gives 0, so read the time while it
  // still paints.
  if (!thread_.joinable() || ::pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
      ::clock_gettime(clock, &ts) != 0) {
    return 0;
  }
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::optional<rt::Clock::time_point> Animator::drawn_at(std::uint32_t n) {
  std::lock_guard lock(mutex_);
  // Changes count from 1, with change n at index n - 1; 0 stands for nothing shown yet.
  if (n == 0 || n > drawn_.size()) return std::nullopt;
  return drawn_[n - 1];
}

void Animator::run() {
  xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(connection) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    // Without this mode, drawing on the root window would be clipped by the windows above it.
    const std::uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    xcb_create_gc(connection, gc, root, XCB_GC_SUBWINDOW_MODE, &inferiors);
    const xcb_rectangle_t region{kRegionX, kRegionY, kRegionW, kRegionH};
    for (std::uint32_t n = 1; !stop_; ++n) {
      const std::uint32_t colour = colour_of(n);
      xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the paint request, so a viewer cannot show a change that has no time
        // yet.
        drawn_.push_back(rt::Clock::now());
      }
      xcb_poly_fill_rectangle(connection, root, gc, 1, &region);
      // A round trip: the server has drawn before the next change is timed.
      std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    xcb_free_gc(connection, gc);
  }
  // xcb_connect returns an object even on failure, and it has to be released too.
  xcb_disconnect(connection);
}

double quantile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For ten values and p = 0.95 the index is 8.55 cut to 8, the ninth smallest.
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void ShownChanges::saw(std::uint32_t change, rt::Clock::time_point at) {
  if (change == last_ % Animator::kNumbers) return;
  const auto ms = [&](rt::Clock::time_point painted) { return std::chrono::duration<double, std::milli>(at - painted).count(); };
  // After change 510, a colour number of 3 means change 515, the next one with that remainder.
  // This holds while fewer than 512 changes pass between two sightings, about four seconds of
  // painting.
  for (std::uint32_t n = last_ + 1; n < last_ + Animator::kNumbers; ++n) {
    if (n % Animator::kNumbers != change) continue;
    const auto painted = animator_.drawn_at(n);
    const auto first_unseen = animator_.drawn_at(last_ + 1);
    // A colour no change has had yet is the screen before the animator, not a change.
    if (painted && first_unseen) {
      shown_.push_back({at, ms(*painted), ms(*first_unseen)});
      last_ = n;
    }
    return;
  }
}

ShownFigures ShownChanges::figures(rt::Clock::time_point from, rt::Clock::time_point to) const {
  std::vector<double> since_paint, since_first_unseen;
  for (const auto& s : shown_) {
    // The window includes its start and excludes its end, so adjoining windows never count a
    // change twice.
    if (s.at < from || s.at >= to) continue;
    since_paint.push_back(s.since_paint_ms);
    since_first_unseen.push_back(s.since_first_unseen_ms);
  }
  const double seconds = std::chrono::duration<double>(to - from).count();
  return {.changes = since_paint.size(),
          .per_second = seconds > 0 ? static_cast<double>(since_paint.size()) / seconds : 0,
          .paint_p50_ms = quantile(since_paint, 0.5),
          .paint_p95_ms = quantile(since_paint, 0.95),
          .unseen_p50_ms = quantile(since_first_unseen, 0.5),
          .unseen_p95_ms = quantile(since_first_unseen, 0.95)};
}

}  // namespace tervalo::bench
