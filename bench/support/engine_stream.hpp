#pragma once

// The whole engine without the pages: the relay, a host sharing a 1920x1080 Xvfb and a viewer
// session in this process, on loopback, the viewer's "picture" being its decoded tiles.

#include <benchmark/benchmark.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "e2e_world.hpp"
#include "screen_changes.hpp"
#include "tervalo/app/quality_preset.hpp"

namespace tervalo::bench {

// How long a stream runs before it is measured (the animator running), and for how long it is.
struct StreamWindow {
  std::chrono::milliseconds settle{0};
  std::chrono::milliseconds measure{5000};
};

struct EngineFigures {
  double frames_per_second = 0;
  double bytes_per_frame = 0;
  // The relay, the viewer and the animator share this process: the viewer's decoding and the
  // animator's painting are taken out, the relay's splicing is left in (it is small beside
  // capture and encoding).
  double host_cpu_ms_per_frame = 0;
  double decode_cpu_ms_per_frame = 0;
  ShownFigures shown;  // the changes seen in the decoded tiles, timed at their decoding
};

class EngineStream {
 public:
  // A viewer session at the preset, settled on it.
  static std::expected<std::unique_ptr<EngineStream>, std::string> start(app::QualityPreset preset);
  // Animates the host screen and measures the frames that arrive, decoding and acknowledging each.
  std::expected<EngineFigures, std::string> measure(StreamWindow window);

 private:
  EngineStream() = default;
  std::unique_ptr<e2e::World> world_;
  std::optional<e2e::Viewer> viewer_;
};

// What a viewer showed as a benchmark's counters: shown_fps; paint_latency_* from the paint of each
// change shown; latency_* from the paint of the first change not shown yet.
void set_shown_counters(benchmark::State& state, const ShownFigures& shown);

// A benchmark's body: starts a stream at the preset, measures it in the benchmark's loop and sets
// the figures as its counters, or skips it with the reason it could not.
std::optional<EngineFigures> run_engine(benchmark::State& state, app::QualityPreset preset, StreamWindow window);

}  // namespace tervalo::bench
