// Encoder speed against its floors: raw tjCompress2 for a key frame; for an unchanged frame one
// memcmp of the two screens (one thread) and the same memcmp split over the same threads; and for
// partial updates the speed-up of many threads over one, beside the speed-up plain tjCompress2
// gets for the same rectangles over the same threads. Ratios from the fastest of interleaved
// repetitions.
#include <benchmark/benchmark.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/info.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "best_of.hpp"
#include "desktop_image.hpp"
#include "tervalo/core/encoder.hpp"

namespace {

using tervalo::core::EncoderState;
using tervalo::core::encode_frame;
using tervalo::platform::RgbaFrame;

constexpr std::uint32_t WIDTH = 1920;
constexpr std::uint32_t HEIGHT = 1080;
constexpr std::uint8_t QUALITY = 70;

const RgbaFrame& desktop() {
  static const RgbaFrame frame = tervalo::bench::make_desktop(WIDTH, HEIGHT);
  return frame;
}

void set_counters(benchmark::State& state, std::size_t bytes) {
  const double frames = double(state.iterations());
  state.counters["MP/s"] =
      benchmark::Counter(frames * WIDTH * HEIGHT / 1e6, benchmark::Counter::kIsRate);
  state.counters["bytes/frame"] = benchmark::Counter(double(bytes) / frames);
}

// Runs encode_frame on alternating copies of `a` and `b` (`b` first), `a` being the previous
// image. The replaced image's storage comes back as the spare and holds the picture needed
// next, so the loop copies nothing.
void run_encoder(benchmark::State& state, const RgbaFrame& a, const RgbaFrame& b, bool force) {
  EncoderState encoder(QUALITY);
  if (!encode_frame(encoder, a, false)) state.SkipWithError("first frame failed");
  RgbaFrame next = b;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto result = encode_frame(encoder, std::move(next), force);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    for (const auto& t : result->tiles) bytes += t.jpeg.size();
    next = RgbaFrame{WIDTH, HEIGHT, encoder.take_spare_buffer(), a.layout};
  }
  set_counters(state, bytes);
}

void BM_KeyFrame_Encoder(benchmark::State& state) { run_encoder(state, desktop(), desktop(), true); }

void BM_KeyFrame_RawTjCompress2(benchmark::State& state) {
  tjhandle handle = tjInitCompress();
  unsigned long capacity = tjBufSize(WIDTH, HEIGHT, TJSAMP_420);
  unsigned char* out = tjAlloc(int(capacity));
  std::size_t bytes = 0;
  for (auto _ : state) {
    unsigned long size = capacity;
    if (tjCompress2(handle, desktop().data.data(), WIDTH, 0, HEIGHT, TJPF_RGBX, &out, &size,
                    TJSAMP_420, QUALITY, TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT) != 0) {
      state.SkipWithError(tjGetErrorStr2(handle));
      break;
    }
    bytes += size;
  }
  set_counters(state, bytes);
  tjFree(out);
  tjDestroy(handle);
}

// Limits the pool to `threads` (0: its default size) while alive.
tbb::global_control thread_limit(std::int64_t threads) {
  return tbb::global_control(tbb::global_control::max_allowed_parallelism,
                             threads == 0 ? std::size_t(tbb::info::default_concurrency())
                                          : std::size_t(threads));
}

// Argument: threads (0 for all).
void BM_Unchanged_Encoder(benchmark::State& state) {
  const auto limit = thread_limit(state.range(0));
  run_encoder(state, desktop(), desktop(), false);
}

void BM_Unchanged_Memcmp(benchmark::State& state) {
  const RgbaFrame copy = desktop();
  for (auto _ : state) {
    int order = std::memcmp(desktop().data.data(), copy.data.data(), copy.data.size());
    benchmark::DoNotOptimize(order);
  }
  set_counters(state, 0);
}

// The same memcmp split into the encoder's rows of squares, over the same pool and threads.
// Argument: threads (0 for all).
void BM_Unchanged_MemcmpSplit(benchmark::State& state) {
  const auto limit = thread_limit(state.range(0));
  const RgbaFrame copy = desktop();
  const std::size_t band_bytes = std::size_t{WIDTH} * 4 * 64;
  const std::size_t bands = (copy.data.size() + band_bytes - 1) / band_bytes;
  for (auto _ : state) {
    tbb::parallel_for(std::size_t{0}, bands, [&](std::size_t band) {
      const std::size_t at = band * band_bytes;
      int order = std::memcmp(desktop().data.data() + at, copy.data.data() + at,
                              std::min(band_bytes, copy.data.size() - at));
      benchmark::DoNotOptimize(order);
    });
  }
  set_counters(state, 0);
}

const RgbaFrame& changed_screen(std::int64_t percent) {
  static std::map<std::int64_t, RgbaFrame> changed;
  if (!changed.contains(percent)) {
    changed.emplace(percent, tervalo::bench::change_squares(desktop(), double(percent) / 100));
  }
  return changed.at(percent);
}

// Arguments: percentage of squares changed, threads (0 for all).
void BM_Partial(benchmark::State& state) {
  const auto limit = thread_limit(state.range(1));
  run_encoder(state, desktop(), changed_screen(state.range(0)), false);
}

// A compressor and its output buffer for one thread.
struct ThreadCompressor {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long capacity = 0;
  ~ThreadCompressor() {
    tjFree(out);
    tjDestroy(handle);
  }
};

// The control of BM_Partial: plain tjCompress2 of the same rectangles, straight from the screen
// image, over the same pool and threads. What the machine gives for that work.
// Arguments: percentage of squares changed, threads (0 for all).
void BM_PartialControl(benchmark::State& state) {
  const RgbaFrame& screen = changed_screen(state.range(0));
  std::vector<tervalo::proto::Tile> rects;
  {
    EncoderState encoder(QUALITY);
    if (!encode_frame(encoder, desktop(), false)) state.SkipWithError("first frame failed");
    auto result = encode_frame(encoder, RgbaFrame(screen), false);
    if (!result || result->keyframe) state.SkipWithError("no partial update");
    else rects = std::move(result->tiles);
  }
  const auto limit = thread_limit(state.range(1));
  tbb::enumerable_thread_specific<ThreadCompressor> compressors;
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    tbb::parallel_for(std::size_t{0}, rects.size(), [&](std::size_t i) {
      ThreadCompressor& c = compressors.local();
      const auto& r = rects[i];
      const unsigned char* from = screen.data.data() + (std::size_t{r.y} * WIDTH + r.x) * 4;
      unsigned long size = c.capacity;
      if (tjCompress2(c.handle, from, int(r.w), WIDTH * 4, int(r.h), TJPF_RGBX, &c.out, &size, TJSAMP_420,
                      QUALITY, TJFLAG_ACCURATEDCT) != 0) {
        failed = true;
      }
      c.capacity = std::max(c.capacity, size);
      bytes += size;
    });
    if (failed) {
      state.SkipWithError("tjCompress2 failed");
      break;
    }
  }
  set_counters(state, bytes);
}

constexpr const char* PERCENTS[] = {"10", "30", "50"};
constexpr const char* MANY_THREADS[] = {"8", "0"};

void print_ratios(const tervalo::bench::BestOfReporter& times) {
  times.print_ratio("key frame / raw tjCompress2 (target <= 1.05)", "BM_KeyFrame_Encoder",
                    "BM_KeyFrame_RawTjCompress2");
  times.print_ratio("unchanged diff, 1 thread / one memcmp", "BM_Unchanged_Encoder/1", "BM_Unchanged_Memcmp");
  times.print_ratio("unchanged diff, all threads / memcmp split over all threads", "BM_Unchanged_Encoder/0",
                    "BM_Unchanged_MemcmpSplit/0");
  for (const std::string percent : PERCENTS) {
    for (const std::string threads : MANY_THREADS) {
      const std::string label = percent + "% changed, " + (threads == "0" ? "all" : threads) + " threads";
      const std::string one = "BM_Partial/" + percent + "/1", many = "BM_Partial/" + percent + "/" + threads;
      const std::string control_one = "BM_PartialControl/" + percent + "/1",
                        control_many = "BM_PartialControl/" + percent + "/" + threads;
      times.print_ratio("speed-up " + label, one, many);
      times.print_ratio("control speed-up " + label, control_one, control_many);
      const auto best = [&](const std::string& name) { return times.best(name); };
      const auto median = [&](const std::string& name) { return times.median(name); };
      const auto relative = [&](auto time) -> std::optional<double> {
        const auto a = time(one), b = time(many), c = time(control_one), d = time(control_many);
        if (!a || !b || !c || !d) return std::nullopt;
        return (*a / *b) / (*c / *d);
      };
      if (const auto b = relative(best), m = relative(median); b && m) {
        std::printf("%-64s best %7.3f  median %7.3f\n",
                    ("speed-up / control speed-up, " + label + " (target >= 0.9)").c_str(), *b, *m);
      }
    }
  }
}

}  // namespace

BENCHMARK(BM_KeyFrame_Encoder)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyFrame_RawTjCompress2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unchanged_Encoder)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unchanged_Memcmp)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unchanged_MemcmpSplit)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Partial)
    ->ArgsProduct({{10, 30, 50}, {1, 8, 0}})
    ->ArgNames({"", ""})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialControl)
    ->ArgsProduct({{10, 30, 50}, {1, 8, 0}})
    ->ArgNames({"", ""})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return tervalo::bench::run_best_of(argc, argv, 5, print_ratios); }
