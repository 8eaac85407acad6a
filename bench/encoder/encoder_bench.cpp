// Encoder speed against its floors: raw tjCompress2 for a key frame, one memcmp of the two
// screens for an unchanged frame, and one thread against many for partial updates.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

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

// Arguments: percentage of squares changed, threads (0 for all).
void BM_Partial(benchmark::State& state) {
  const auto percent = state.range(0);
  const auto limit = thread_limit(state.range(1));
  static std::map<std::int64_t, RgbaFrame> changed;
  if (!changed.contains(percent)) {
    changed.emplace(percent, tervalo::bench::change_squares(desktop(), double(percent) / 100));
  }
  run_encoder(state, desktop(), changed.at(percent), false);
}

// Prints the ratios the targets are set in, next to Google Benchmark's own table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // With --benchmark_repetitions the fastest repetition counts: other load only slows runs down.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto [it, fresh] = times_.try_emplace(run.run_name.str(), run.GetAdjustedRealTime());
      if (!fresh) it->second = std::min(it->second, run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    ratio("key frame / raw tjCompress2 (target <= 1.05)", "BM_KeyFrame_Encoder",
          "BM_KeyFrame_RawTjCompress2");
    ratio("unchanged diff, all threads / memcmp (target <= 1.5)", "BM_Unchanged_Encoder/0",
          "BM_Unchanged_Memcmp");
    ratio("unchanged diff, 1 thread / memcmp", "BM_Unchanged_Encoder/1", "BM_Unchanged_Memcmp");
    for (const char* percent : {"10", "50"}) {
      const std::string one = std::string("BM_Partial/") + percent + "/1";
      ratio(std::string("speed-up ") + percent + "% changed, 8 threads (target >= 5)", one,
            std::string("BM_Partial/") + percent + "/8");
      ratio(std::string("speed-up ") + percent + "% changed, all threads", one,
            std::string("BM_Partial/") + percent + "/0");
    }
  }

 private:
  void ratio(const std::string& what, const std::string& top, const std::string& bottom) {
    const auto t = find(top), b = find(bottom);
    if (t && b) std::printf("%-58s %6.3f\n", what.c_str(), *t / *b);
  }
  std::optional<double> find(const std::string& prefix) const {
    for (const auto& [name, time] : times_)
      if (name.rfind(prefix, 0) == 0) return time;
    return std::nullopt;
  }
  std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_KeyFrame_Encoder)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyFrame_RawTjCompress2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unchanged_Encoder)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unchanged_Memcmp)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Partial)
    ->ArgsProduct({{10, 50}, {1, 8, 0}})
    ->ArgNames({"", ""})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
