// Frames per second delivered at each quality preset, time from a change on the host's screen to
// its decoded tiles at the viewer, CPU per frame and bytes per frame, over the real relay on
// loopback with a 1920x1080 host screen whose middle region changes all the time. Two latencies:
// latency_* from the paint of the first change the viewer had not shown yet, which includes the
// wait for the capture that saw it (with the region changing every 8 ms that is close to one frame
// period more than for a lone change); paint_latency_* from the paint of the change a frame shows.

#include <benchmark/benchmark.h>

#include "engine_stream.hpp"

namespace tervalo::bench {
namespace {

void BM_Preset(benchmark::State& state, const char* preset) { run_engine(state, app::quality_preset(preset), {}); }

BENCHMARK_CAPTURE(BM_Preset, calidad, "calidad")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Preset, velocidad, "velocidad")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Preset, equilibrada, "equilibrada")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tervalo::bench

BENCHMARK_MAIN();
