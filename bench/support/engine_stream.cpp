/*
 * Measures the engine end to end by streaming an animated Xvfb screen to a viewer session in the
 * same process. run_engine calls start once, then measure in the benchmark's loop, and copies the
 * figures into counters. In measure, each frame is taken, decoded into a canvas, timed and
 * acknowledged, and the canvas's centre pixel tells ShownChanges which change is on view. The CPU
 * figures depend on decoding happening on the calling thread, because that thread's clock is what
 * gets subtracted from the process total.
 */
#include "engine_stream.hpp"

#include "frame_canvas.hpp"

namespace tervalo::bench {

namespace ve = core::viewer_event;
using namespace std::chrono_literals;

std::expected<std::unique_ptr<EngineStream>, std::string> EngineStream::start(app::QualityPreset preset) {
  std::unique_ptr<EngineStream> stream(new EngineStream);
  e2e::WorldOptions options;
  options.width = kScreenWidth;
  options.height = kScreenHeight;
  stream->world_ = std::make_unique<e2e::World>(options);
  auto& w = *stream->world_;
  if (!w.ready()) return std::unexpected(w.why_not());
  // Read as red, green and blue bytes, this colour decodes to change 1 + 2 * 8 + 3 * 64 = 209,
  // which ShownChanges ignores until the animator has really drawn that many.
  w.xvfb().fill_rect(0, 0, kScreenWidth, kScreenHeight, 0x305070);
  auto& v = stream->viewer_.emplace(w.connect(w.viewer_config(e2e::kOtp)));
  if (!v.result) return std::unexpected(v.result.error().display());
  v.session().set_quality(preset.fps, preset.jpeg_quality);
  // The stream settles on the new preset: half a second without frames, or at most a few seconds
  // when something keeps changing the screen.
  for (const auto settle_until = rt::Clock::now() + 5s; rt::Clock::now() < settle_until;) {
    auto f = v.events->take<ve::Frame>(500ms);
    if (!f) break;
    v.session().ack(f->frame.seq);
  }
  return stream;
}

std::expected<EngineFigures, std::string> EngineStream::measure(StreamWindow window) {
  auto& v = *viewer_;
  // The animator starts painting here, and it must outlive the ShownChanges that refers to it.
  Animator animator(world_->xvfb().display_name());
  ShownChanges shown(animator);
  e2e::FrameCanvas canvas;
  // Byte offset of pixel (960, 540) at four bytes a pixel: (540 * 1920 + 960) * 4 = 4151040.
  const std::size_t centre = (static_cast<std::size_t>(kRegionCentreY) * kScreenWidth + kRegionCentreX) * 4;
  const auto from = rt::Clock::now() + window.settle, to = from + window.measure;
  std::uint64_t frames = 0, bytes = 0;
  double decode_cpu = 0, process_cpu = 0, animator_cpu = 0;
  bool measuring = false;
  while (rt::Clock::now() < to) {
    if (!measuring && rt::Clock::now() >= from) {
      measuring = true;
      // Starting from the negated reading means that adding the closing one after the loop leaves
      // the difference.
      process_cpu = -process_cpu_seconds();
      animator_cpu = -animator.cpu_seconds();
    }
    auto f = v.events->take<ve::Frame>(2s);
    if (!f) return std::unexpected(std::string("no frame for 2 s"));
    const double d0 = thread_cpu_seconds();
    canvas.apply(f->frame);
    const double decoding = thread_cpu_seconds() - d0;
    // Taken before the acknowledgement, so that sending it does not count as latency.
    const auto decoded_at = rt::Clock::now();
    v.session().ack(f->frame.seq);
    // At another width the offset would fall on a different pixel or past the end of the canvas.
    if (canvas.width() == static_cast<std::uint32_t>(kScreenWidth)) {
      const std::uint8_t* rgba = &canvas.rgba()[centre];
      shown.saw(Animator::change_of(rgba[0], rgba[1], rgba[2]), decoded_at);
    }
    // Frames of the settling time are still decoded and followed above, since ShownChanges has to
    // track the numbers from the start; they only stay out of the totals.
    if (!measuring) continue;
    ++frames;
    decode_cpu += decoding;
    for (const auto& t : f->frame.tiles) bytes += t.jpeg.size();
  }
  process_cpu += process_cpu_seconds();
  animator_cpu += animator.cpu_seconds();
  if (frames == 0) return std::unexpected(std::string("no frame arrived"));
  const double n = static_cast<double>(frames);
  return EngineFigures{
      .frames_per_second = n / std::chrono::duration<double>(window.measure).count(),
      .bytes_per_frame = static_cast<double>(bytes) / n,
      .host_cpu_ms_per_frame = (process_cpu - decode_cpu - animator_cpu) * 1000.0 / n,
      .decode_cpu_ms_per_frame = decode_cpu * 1000.0 / n,
      .shown = shown.figures(from, to),
  };
}

void set_shown_counters(benchmark::State& state, const ShownFigures& shown) {
  state.counters["shown_fps"] = shown.per_second;
  state.counters["paint_latency_p50_ms"] = shown.paint_p50_ms;
  state.counters["paint_latency_p95_ms"] = shown.paint_p95_ms;
  state.counters["latency_p50_ms"] = shown.unseen_p50_ms;
  state.counters["latency_p95_ms"] = shown.unseen_p95_ms;
}

namespace {

void set_counters(benchmark::State& state, const EngineFigures& figures) {
  set_shown_counters(state, figures.shown);
  state.counters["fps"] = figures.frames_per_second;
  state.counters["bytes_per_frame"] = figures.bytes_per_frame;
  state.counters["host_cpu_ms_per_frame"] = figures.host_cpu_ms_per_frame;
  state.counters["decode_cpu_ms_per_frame"] = figures.decode_cpu_ms_per_frame;
}

}  // namespace

std::optional<EngineFigures> run_engine(benchmark::State& state, app::QualityPreset preset, StreamWindow window) {
  auto stream = EngineStream::start(preset);
  if (!stream) {
    state.SkipWithError(stream.error().c_str());
    return std::nullopt;
  }
  std::expected<EngineFigures, std::string> figures;
  // Each pass replaces the figures, so the counters describe the last window measured.
  for (auto _ : state) figures = (*stream)->measure(window);
  if (!figures) {
    state.SkipWithError(figures.error().c_str());
    return std::nullopt;
  }
  set_counters(state, *figures);
  return *figures;
}

}  // namespace tervalo::bench
