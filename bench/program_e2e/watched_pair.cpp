/*
 * Starts both copies of the program, connects them, and then aims a pixel reader at the point of
 * the viewer's screen where its canvas shows the changing region's centre. The first step to fail
 * ends the chain with its error text, which the public function turns into a skipped benchmark.
 */
#include "watched_pair.hpp"

#include "screen_changes.hpp"

namespace tervalo::bench {

namespace {

std::expected<WatchedPair, std::string> start(const std::filesystem::path& work, const std::string& preset) {
  auto pair = program_e2e::ProgramPair::start({.work = work,
                                               .shots = work / "shots",
                                               .host_width = kScreenWidth,
                                               .host_height = kScreenHeight,
                                               .viewer_quality = preset});
  if (!pair) return std::unexpected(pair.error());
  auto& programs = **pair;
  const auto canvas = programs.connect_and_show();
  if (!canvas) return std::unexpected(canvas.error());
  // The region's centre is a host screen position, so it is mapped through the canvas found after
  // connecting.
  const auto [x, y] = programs.on_canvas(*canvas, kRegionCentreX, kRegionCentreY);
  auto patch = std::make_unique<ScreenPatch>(programs.viewer_desk().display(), x, y);
  // The constructor returns no error, so a failed connection shows only here.
  if (!patch->ok()) return std::unexpected(std::string("cannot read the viewer's screen"));
  return WatchedPair{std::move(*pair), std::move(patch)};
}

}  // namespace

std::optional<WatchedPair> start_watched_pair(benchmark::State& state, const std::filesystem::path& work,
                                              const std::string& preset) {
  auto watched = start(work, preset);
  if (!watched) {
    state.SkipWithError(watched.error().c_str());
    return std::nullopt;
  }
  return std::move(*watched);
}

}  // namespace tervalo::bench
