#pragma once

// A host screen whose middle region changes all the time, each change numbered by its colour, and
// the count of the changes a viewer shows and how late each shows up there.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tervalo/rt/time.hpp"

namespace tervalo::bench {

inline constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
// 600x400 in the middle of the screen.
inline constexpr int kRegionW = 600, kRegionH = 400;
inline constexpr int kRegionX = (kScreenWidth - kRegionW) / 2, kRegionY = (kScreenHeight - kRegionH) / 2;
inline constexpr int kRegionCentreX = kRegionX + kRegionW / 2, kRegionCentreY = kRegionY + kRegionH / 2;

// The CPU time the calling thread has used.
double thread_cpu_seconds();
// The CPU time this process has used.
double process_cpu_seconds();

// Paints the region in a new colour every few milliseconds, over a connection of its own to the X
// display; the colour numbers the change, so a viewer's picture tells which change it shows.
class Animator {
 public:
  // The colour numbers changes modulo this.
  static constexpr std::uint32_t kNumbers = 512;
  // Change n in the high bits of each channel, so JPEG's loss cannot blur it.
  static std::uint32_t colour_of(std::uint32_t n);
  // The change number (modulo kNumbers) of a pixel given as R, G, B.
  static std::uint32_t change_of(std::uint8_t r, std::uint8_t g, std::uint8_t b);

  explicit Animator(std::string display);
  ~Animator() { stop(); }
  Animator(const Animator&) = delete;
  Animator& operator=(const Animator&) = delete;

  // Stops painting.
  void stop();
  // The CPU time the painting thread has used so far.
  double cpu_seconds();
  // When change `n` was drawn, if it was.
  std::optional<rt::Clock::time_point> drawn_at(std::uint32_t n);

 private:
  void run();

  const std::string display_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<rt::Clock::time_point> drawn_;
  std::thread thread_;
};

// The p-quantile (0..1) of the values, by the nearest rank below; 0 for none.
double quantile(std::vector<double> values, double p);

// What a viewer showed of the changes over a measured window.
struct ShownFigures {
  std::size_t changes = 0;
  double per_second = 0;
  // From the paint of each change shown to its showing.
  double paint_p50_ms = 0, paint_p95_ms = 0;
  // From the paint of the first change after the one shown before it: the screen has differed from
  // the viewer's picture since then, so this includes the wait for the capture that saw it.
  double unseen_p50_ms = 0, unseen_p95_ms = 0;
};

// Follows the change numbers a viewer shows, in the order it shows them, from the animator's start.
class ShownChanges {
 public:
  explicit ShownChanges(Animator& animator) : animator_(animator) {}

  // The viewer shows the change numbered `change` (modulo Animator::kNumbers) at `at`. The first
  // change after the last one shown that has that number counts, once.
  void saw(std::uint32_t change, rt::Clock::time_point at);
  // The changes that showed from `from` to `to`.
  ShownFigures figures(rt::Clock::time_point from, rt::Clock::time_point to) const;

 private:
  struct Shown {
    rt::Clock::time_point at;
    double since_paint_ms, since_first_unseen_ms;
  };
  Animator& animator_;
  std::uint32_t last_ = 0;
  std::vector<Shown> shown_;
};

}  // namespace tervalo::bench
