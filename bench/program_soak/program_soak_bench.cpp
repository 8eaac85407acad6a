// The whole program streaming for as long as a support session lasts, at each quality preset, and
// the resident memory of every process of both copies over that time: the main process, its WebKit
// web and network processes. The host screen's middle region changes all the time, as in
// bench/program_e2e; the viewer's picture of it is read back so that the figures show the stream
// went on. It prints a sample every 10 s and, at the end, each process's growth after the first
// minute (when the pages have loaded and the stream has settled) and its rate per minute.
// TERVALO_SOAK_SECONDS sets how long each preset streams (120 s unless given); a preset alone is
// chosen with --benchmark_filter=equilibrada, say.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "best_of.hpp"
#include "process_memory.hpp"
#include "screen_changes.hpp"
#include "watched_pair.hpp"

namespace tervalo::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kSampleEvery = 10s;
constexpr auto kSettled = 60s;

std::chrono::seconds soak_length() {
  const char* text = std::getenv("TERVALO_SOAK_SECONDS");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 120);
}

struct Sample {
  double at_s = 0;
  double shown_per_s = 0;
  std::map<std::string, std::vector<ProcessMemory>> copies;  // "host", "viewer"
};

std::string short_name(const ProcessMemory& p) {
  if (p.name.starts_with("WebKitWebProces")) return "web";
  if (p.name.starts_with("WebKitNetworkPr")) return "net";
  return p.name.starts_with("tervalo-remote") ? "main" : p.name;
}

void print_sample(const Sample& s) {
  std::printf("%6.0f s %6.1f shown/s", s.at_s, s.shown_per_s);
  for (const auto& [copy, processes] : s.copies) {
    std::printf(" | %s", copy.c_str());
    for (const auto& p : processes)
      std::printf(" %s %d %.1f/%.1f", short_name(p).c_str(), static_cast<int>(p.pid), p.rss_mib, p.pss_mib);
  }
  std::printf("   (RSS/PSS MiB)\n");
  std::fflush(stdout);
}

const ProcessMemory* find(const std::vector<ProcessMemory>& processes, pid_t pid) {
  for (const auto& p : processes)
    if (p.pid == pid) return &p;
  return nullptr;
}

// Each process's growth from the first sample after the settling minute to the last, and the copy's
// whole; the viewer copy's whole RSS growth goes into the counters.
void print_growth(benchmark::State& state, const std::vector<Sample>& samples, const std::string& load) {
  const Sample* first = nullptr;
  for (const auto& s : samples)
    if (s.at_s >= std::chrono::duration<double>(kSettled).count()) {
      first = &s;
      break;
    }
  const Sample& last = samples.back();
  if (first == nullptr || first == &last) {
    std::printf("streamed too short for a growth after the first minute\n");
    return;
  }
  const double minutes = (last.at_s - first->at_s) / 60;
  std::printf("growth from %.0f s to %.0f s (%.1f min), MiB and MiB per minute; load average %s\n", first->at_s,
              last.at_s, minutes, load.c_str());
  for (const auto& [copy, processes] : last.copies) {
    double whole_rss = 0, whole_pss = 0;
    for (const auto& p : processes) {
      const ProcessMemory* then = find(first->copies.at(copy), p.pid);
      const double rss = p.rss_mib - (then ? then->rss_mib : 0), pss = p.pss_mib - (then ? then->pss_mib : 0);
      whole_rss += rss;
      whole_pss += pss;
      std::printf("  %-6s %-5s %7d  %8.1f -> %8.1f RSS %+7.1f (%+6.2f/min)   PSS %+7.1f (%+6.2f/min)%s\n", copy.c_str(),
                  short_name(p).c_str(), static_cast<int>(p.pid), then ? then->rss_mib : 0.0, p.rss_mib, rss,
                  rss / minutes, pss, pss / minutes, then ? "" : "  (started later)");
    }
    std::printf("  %-6s whole          RSS %+7.1f (%+6.2f/min)   PSS %+7.1f (%+6.2f/min)\n", copy.c_str(), whole_rss,
                whole_rss / minutes, whole_pss, whole_pss / minutes);
    if (copy == "viewer") {
      state.counters["viewer_rss_growth_MiB"] = whole_rss;
      state.counters["viewer_rss_MiB_per_min"] = whole_rss / minutes;
      state.counters["viewer_pss_growth_MiB"] = whole_pss;
    }
  }
}

void BM_Soak(benchmark::State& state, const char* preset) {
  auto watched = start_watched_pair(state, std::filesystem::path(TERVALO_PROGRAM_SOAK_WORK) / preset, preset);
  if (!watched) return;
  auto& programs = *watched->programs;
  auto& patch = *watched->patch;
  const auto length = soak_length();
  std::printf("%s: streaming for %lld s\n", preset, static_cast<long long>(length.count()));
  std::vector<Sample> samples;
  for (auto _ : state) {
    Animator animator(programs.host_desk().display());
    ShownChanges shown(animator);
    const auto start = rt::Clock::now(), end = start + length;
    auto next_sample = start, last_sample = start;
    while (true) {
      const auto now = rt::Clock::now();
      if (now >= next_sample) {
        Sample s;
        s.at_s = std::chrono::duration<double>(now - start).count();
        if (!samples.empty()) s.shown_per_s = shown.figures(last_sample, now).per_second;
        last_sample = now;
        s.copies["host"] = process_tree_memory(programs.host().pid());
        s.copies["viewer"] = process_tree_memory(programs.viewer().pid());
        print_sample(s);
        samples.push_back(std::move(s));
        if (now >= end) break;
        next_sample += kSampleEvery;
        if (next_sample > end) next_sample = end;
      }
      if (const auto change = patch.change()) shown.saw(*change, rt::Clock::now());
      std::this_thread::sleep_for(2ms);
    }
    animator.stop();
  }
  programs.shoot("soaked");
  print_growth(state, samples, load_average());
}

#define PRESET(name) \
  BENCHMARK_CAPTURE(BM_Soak, name, #name)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
PRESET(calidad);
PRESET(equilibrada);
PRESET(velocidad);
#undef PRESET

}  // namespace
}  // namespace tervalo::bench

int main(int argc, char** argv) { return tervalo::bench::run_noting_load(argc, argv, [] {}); }
