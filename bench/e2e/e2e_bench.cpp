// Frames per second delivered at each quality preset, time from a change on the host's screen to
// its decoded tiles at the viewer, CPU per frame and bytes per frame, over the real relay on
// loopback with a 1920x1080 host screen whose middle region changes all the time. The latency of
// a frame runs from the paint request of the first change the viewer had not shown yet to the
// frame's decoding, so it includes the wait for the capture that saw it; with the region changing
// every 8 ms that is close to one frame period more than for a lone change.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_world.hpp"
#include "frame_canvas.hpp"

namespace tervalo::e2e {
namespace {

namespace ve = core::viewer_event;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kRegionX = 660, kRegionY = 340, kRegionW = 600, kRegionH = 400;

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Paints the region in a new colour every few milliseconds, over a connection of its own; the
// colour numbers the change, so the viewer can tell which change a decoded frame shows.
class Animator {
 public:
  // Change n in the high bits of each channel, so JPEG's loss cannot blur it.
  static std::uint32_t colour_of(std::uint32_t n) {
    return ((n & 0x7) << 21) | (((n >> 3) & 0x7) << 13) | (((n >> 6) & 0x7) << 5) | 0x101010;
  }
  static std::uint32_t change_of(const std::uint8_t* rgba) {
    return static_cast<std::uint32_t>(rgba[0] >> 5) | (static_cast<std::uint32_t>(rgba[1] >> 5) << 3) |
           (static_cast<std::uint32_t>(rgba[2] >> 5) << 6);
  }

  explicit Animator(const testing::XvfbServer& x) : display_(x.display_name()), thread_([this] { run(); }) {}
  ~Animator() { stop(); }
  // Stops painting; returns the CPU time the painting thread used, which the host's figure leaves out.
  double stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return cpu_seconds_;
  }
  // When change `n` was drawn, if it was.
  std::optional<rt::Clock::time_point> drawn_at(std::uint32_t n) {
    std::lock_guard lock(mutex_);
    if (n == 0 || n > drawn_.size()) return std::nullopt;
    return drawn_[n - 1];
  }

 private:
  void run() {
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection) == 0) {
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
      const xcb_gcontext_t gc = xcb_generate_id(connection);
      const std::uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
      xcb_create_gc(connection, gc, root, XCB_GC_SUBWINDOW_MODE, &inferiors);
      const xcb_rectangle_t region{kRegionX, kRegionY, kRegionW, kRegionH};
      for (std::uint32_t n = 1; !stop_; ++n) {
        const std::uint32_t colour = colour_of(n);
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
        {
          std::lock_guard lock(mutex_);
          drawn_.push_back(rt::Clock::now());
        }
        xcb_poly_fill_rectangle(connection, root, gc, 1, &region);
        // A round trip: the server has drawn before the next change is timed.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
      }
      xcb_free_gc(connection, gc);
    }
    xcb_disconnect(connection);
    cpu_seconds_ = thread_cpu_seconds();
  }

  const std::string display_;
  double cpu_seconds_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<rt::Clock::time_point> drawn_;
  std::thread thread_;
};

void BM_Preset(benchmark::State& state) {
  const auto fps = static_cast<std::uint8_t>(state.range(0));
  const auto quality = static_cast<std::uint8_t>(state.range(1));
  WorldOptions options;
  options.width = kWidth;
  options.height = kHeight;
  World w(options);
  if (!w.ready()) {
    state.SkipWithError(w.why_not().c_str());
    return;
  }
  w.xvfb().fill_rect(0, 0, kWidth, kHeight, 0x305070);
  auto v = w.connect(w.viewer_config(kOtp));
  if (!v.result) {
    state.SkipWithError(v.result.error().display().c_str());
    return;
  }
  v.session().set_quality(fps, quality);
  // The stream settles on the new preset: half a second without frames, or at most a few seconds
  // when something keeps changing the screen.
  for (const auto settle_until = rt::Clock::now() + 5s; rt::Clock::now() < settle_until;) {
    auto f = v.events->take<ve::Frame>(500ms);
    if (!f) break;
    v.session().ack(f->frame.seq);
  }

  FrameCanvas canvas;
  std::uint64_t frames = 0, bytes = 0;
  std::vector<double> latencies_ms;
  double decode_cpu = 0, animator_cpu = 0, process_cpu = 0, seconds = 0;
  for (auto _ : state) {
    const double cpu0 = process_cpu_seconds();
    Animator animator(w.xvfb());
    const auto t0 = rt::Clock::now();
    std::uint32_t last_change = 0;
    while (rt::Clock::now() - t0 < 5s) {
      auto f = v.events->take<ve::Frame>(2s);
      if (!f) break;
      const double d0 = thread_cpu_seconds();
      canvas.apply(f->frame);
      decode_cpu += thread_cpu_seconds() - d0;
      const auto decoded_at = rt::Clock::now();
      v.session().ack(f->frame.seq);
      ++frames;
      for (const auto& t : f->frame.tiles) bytes += t.jpeg.size();
      if (canvas.width() != static_cast<std::uint32_t>(kWidth)) continue;
      const std::size_t centre = (static_cast<std::size_t>(kRegionY + kRegionH / 2) * kWidth + kRegionX + kRegionW / 2) * 4;
      const std::uint32_t change = Animator::change_of(&canvas.rgba()[centre]);
      // Counted modulo 512 by the colour: the first change after the last one shown with that number.
      if (change == (last_change & 511)) continue;
      for (std::uint32_t n = last_change + 1; n < last_change + 512; ++n) {
        if ((n & 511) == change) {
          // The screen has differed from what the viewer showed since the first change after it
          // was painted: the wait for the capture that saw it counts.
          const auto first_unseen = animator.drawn_at(last_change + 1);
          if (animator.drawn_at(n) && first_unseen) {
            latencies_ms.push_back(std::chrono::duration<double, std::milli>(decoded_at - *first_unseen).count());
            last_change = n;
          }
          break;
        }
      }
    }
    seconds += std::chrono::duration<double>(rt::Clock::now() - t0).count();
    animator_cpu += animator.stop();
    process_cpu += process_cpu_seconds() - cpu0;
  }
  if (frames == 0) {
    state.SkipWithError("no frame arrived");
    return;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto pct = [&](double p) {
    return latencies_ms.empty() ? 0.0 : latencies_ms[static_cast<std::size_t>(p * (latencies_ms.size() - 1))];
  };
  state.counters["fps"] = static_cast<double>(frames) / seconds;
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
  state.counters["latency_p50_ms"] = pct(0.5);
  state.counters["latency_p95_ms"] = pct(0.95);
  // The relay, the viewer and the animator share this process: the viewer's decoding and the
  // animator's painting are taken out, the relay's splicing is left in (it is small beside capture
  // and encoding).
  state.counters["host_cpu_ms_per_frame"] =
      (process_cpu - decode_cpu - animator_cpu) * 1000.0 / static_cast<double>(frames);
  state.counters["decode_cpu_ms_per_frame"] = decode_cpu * 1000.0 / static_cast<double>(frames);
}

// "calidad", "velocidad" and the default preset.
BENCHMARK(BM_Preset)->Args({24, 85})->Args({15, 50})->Args({20, 70})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tervalo::e2e

BENCHMARK_MAIN();
