#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "program_pair.hpp"
#include "screen_patch.hpp"

namespace tervalo::bench {

// Both copies of the program on a full-size host screen, the viewer's at a quality preset,
// connected through the viewer's form, with the viewer's picture of the changing region's centre
// read back by the patch.
struct WatchedPair {
  std::unique_ptr<program_e2e::ProgramPair> programs;
  std::unique_ptr<ScreenPatch> patch;
};

// Folders under `work` are emptied first; when a step does not come, the benchmark is skipped with
// its error and there is none.
std::optional<WatchedPair> start_watched_pair(benchmark::State& state, const std::filesystem::path& work,
                                              const std::string& preset);

}  // namespace tervalo::bench
