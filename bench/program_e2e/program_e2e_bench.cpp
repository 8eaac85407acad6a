// The whole desktop program as a person sees it, beside the engine alone, at each quality preset.
// The program: tervalo-relay, a host copy of tervalo-remote on a 1920x1080 Xvfb and a viewer copy on
// an Xvfb of its own, connected through the viewer's connect form with the ID and password the
// host's page shows. The middle region of the host screen changes all the time; a few pixels where
// the viewer's canvas shows the region's centre are read back about every millisecond. The engine:
// the same host screen and stream in this process, its picture the decoded tiles. Both are measured
// over the same window after the same settling time; the table at the end sets them side by side,
// with the latency from the paint of each change shown. The copies inherit this process's
// environment, so WebKit's own variables (WEBKIT_DISABLE_COMPOSITING_MODE=1, say) reach them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "best_of.hpp"
#include "engine_stream.hpp"
#include "screen_changes.hpp"
#include "watched_pair.hpp"

namespace tervalo::bench {
namespace {

using namespace std::chrono_literals;

constexpr StreamWindow kWindow{.settle = 3s, .measure = 10s};
constexpr double kGoalFps = 24;  // drawn at "calidad"

std::map<std::string, ShownFigures> program_figures;
std::map<std::string, EngineFigures> engine_figures;

void BM_Engine(benchmark::State& state, const char* preset) {
  if (const auto figures = run_engine(state, app::quality_preset(preset), kWindow)) engine_figures[preset] = *figures;
}

// Reads the viewer's picture of the region until `to`; how many reads there were.
std::uint64_t watch(ScreenPatch& patch, ShownChanges& shown, rt::Clock::time_point to) {
  std::uint64_t reads = 0;
  // A read a millisecond, however long each takes; one late starts the next right away.
  for (auto next = rt::Clock::now(); rt::Clock::now() < to; ++reads) {
    if (const auto change = patch.change()) shown.saw(*change, rt::Clock::now());
    next = std::max(next + 1ms, rt::Clock::now());
    std::this_thread::sleep_until(next);
  }
  return reads;
}

void BM_Program(benchmark::State& state, const char* preset) {
  auto watched = start_watched_pair(state, std::filesystem::path(TERVALO_PROGRAM_BENCH_WORK) / preset, preset);
  if (!watched) return;
  auto& programs = *watched->programs;
  auto& patch = *watched->patch;
  ShownFigures figures;
  std::uint64_t reads = 0;
  for (auto _ : state) {
    Animator animator(programs.host_desk().display());
    ShownChanges shown(animator);
    const auto from = rt::Clock::now() + kWindow.settle, to = from + kWindow.measure;
    watch(patch, shown, from);
    reads = watch(patch, shown, to);
    animator.stop();
    figures = shown.figures(from, to);
  }
  programs.shoot("measured");
  if (figures.changes == 0) {
    state.SkipWithError("the viewer's screen shows no change of the region");
    return;
  }
  set_shown_counters(state, figures);
  state.counters["reads_per_s"] = static_cast<double>(reads) / std::chrono::duration<double>(kWindow.measure).count();
  program_figures[preset] = figures;
}

#define PRESET(name)                                                                                    \
  BENCHMARK_CAPTURE(BM_Engine, name, #name)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();   \
  BENCHMARK_CAPTURE(BM_Program, name, #name)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
PRESET(calidad);
PRESET(equilibrada);
PRESET(velocidad);
#undef PRESET

void print_table() {
  std::printf("\nchanges drawn per second and latency from a change's paint to its showing (ms), %lld s measured "
              "after %lld s:\n",
              static_cast<long long>(kWindow.measure.count() / 1000), static_cast<long long>(kWindow.settle.count() / 1000));
  std::printf("%-12s %8s %7s %7s | %8s %7s %7s | %9s %9s %9s %12s\n", "preset", "prog fps", "p50", "p95", "eng fps",
              "p50", "p95", "fps ratio", "extra p95", "period", "extra/period");
  for (const char* preset : {"calidad", "equilibrada", "velocidad"}) {
    const auto p = program_figures.find(preset);
    const auto e = engine_figures.find(preset);
    if (p == program_figures.end() || e == engine_figures.end()) {
      std::printf("%-12s (not measured)\n", preset);
      continue;
    }
    const ShownFigures& prog = p->second;
    const ShownFigures& eng = e->second.shown;
    const double period = 1000.0 / app::quality_preset(preset).fps;
    const double extra = prog.paint_p95_ms - eng.paint_p95_ms;
    std::printf("%-12s %8.1f %7.1f %7.1f | %8.1f %7.1f %7.1f | %9.2f %9.1f %9.1f %12.2f\n", preset, prog.per_second,
                prog.paint_p50_ms, prog.paint_p95_ms, eng.per_second, eng.paint_p50_ms, eng.paint_p95_ms,
                eng.per_second > 0 ? prog.per_second / eng.per_second : 0.0, extra, period, extra / period);
    if (std::string(preset) != "calidad") continue;
    std::printf("  goal: %.0f frames per second drawn: %s; the page path adds less than a frame period at p95: %s\n",
                kGoalFps, prog.per_second >= kGoalFps ? "met" : "not met", extra < period ? "met" : "not met");
  }
}

}  // namespace
}  // namespace tervalo::bench

int main(int argc, char** argv) { return tervalo::bench::run_noting_load(argc, argv, tervalo::bench::print_table); }
