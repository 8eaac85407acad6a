/*
 * Collects the time of each repetition while the console table prints, then compares pairs of
 * benchmarks by their fastest and median times. run_best_of passes its reporter to the library,
 * which calls ReportRuns as results arrive; the callback reads the gathered times only once the
 * run has ended. run_noting_load follows the same sequence but keeps no times, only the load
 * before and after.
 */
#include "best_of.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

namespace tervalo::bench {

void BestOfReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // With repetitions the library also reports mean, median and deviation rows, which would
    // otherwise count as repetitions.
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    // Time per iteration in the benchmark's own unit, so both sides of a ratio need the same Unit.
    times_[name].push_back(run.GetAdjustedRealTime());
  }
  ConsoleReporter::ReportRuns(runs);
}

std::optional<double> BestOfReporter::best(const std::string& name) const {
  const auto it = times_.find(name);
  if (it == times_.end()) return std::nullopt;
  // Never an empty range: a name enters the map only together with its first time.
  return *std::min_element(it->second.begin(), it->second.end());
}

std::optional<double> BestOfReporter::median(const std::string& name) const {
  const auto it = times_.find(name);
  if (it == times_.end()) return std::nullopt;
  std::vector<double> sorted = it->second;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // Five repetitions give sorted[2]; four give the mean of sorted[1] and sorted[2].
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

void BestOfReporter::print_ratio(const std::string& what, const std::string& top, const std::string& bottom) const {
  const auto top_best = best(top), bottom_best = best(bottom);
  if (!top_best || !bottom_best) return;
  // Top at 300 ms and bottom at 200 ms print 1.500: above 1, bottom is faster.
  std::printf("%-64s best %7.3f  median %7.3f\n", what.c_str(), *top_best / *bottom_best,
              *median(top) / *median(bottom));
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int run_noting_load(int argc, char** argv, const std::function<void()>& after) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string load_before = load_average();
  benchmark::RunSpecifiedBenchmarks();
  after();
  std::printf("load average before %s, after %s (%u cores)\n", load_before.c_str(), load_average().c_str(),
              std::thread::hardware_concurrency());
  benchmark::Shutdown();
  return 0;
}

int run_best_of(int argc, char** argv, int repetitions, const std::function<void(const BestOfReporter&)>& ratios) {
  // Defaults first, so that the same flags given on the command line win.
  std::string repetitions_flag = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string interleave_flag = "--benchmark_enable_random_interleaving=true";
  // These pointers reach into the two named strings, which must outlive the parsing.
  std::vector<char*> args{argv[0], repetitions_flag.data(), interleave_flag.data()};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Initialize has removed the flags it knows and lowered count, so whatever remains is a mistake.
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  const std::string load_before = load_average();
  BestOfReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nload average before %s, after %s\n", load_before.c_str(), load_average().c_str());
  std::printf("ratios from the fastest and the median of the interleaved repetitions:\n");
  ratios(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tervalo::bench
