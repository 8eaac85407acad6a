#pragma once

// Benchmarks whose figures are ratios of two measurements run each side several times, with the
// repetitions of all benchmarks interleaved, and take the ratio from the fastest repetition of each
// side: other load on the machine only ever slows a run down. The median is printed beside it.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tervalo::bench {

// The console table as usual, and every repetition's time per benchmark, keyed by its name and
// arguments ("BM_Partial/30/8"), without the suffixes Google Benchmark adds.
class BestOfReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  std::optional<double> best(const std::string& name) const;
  std::optional<double> median(const std::string& name) const;
  // "what  best  median" for top / bottom, both of the best and of the median times; nothing when
  // either side did not run.
  void print_ratio(const std::string& what, const std::string& top, const std::string& bottom) const;

 private:
  std::map<std::string, std::vector<double>> times_;
};

// Runs the registered benchmarks with `repetitions` interleaved repetitions (the command line may
// say otherwise), prints the machine's load, then hands the reporter to `ratios`.
int run_best_of(int argc, char** argv, int repetitions, const std::function<void(const BestOfReporter&)>& ratios);

// The 1-, 5- and 15-minute load averages, as /proc/loadavg gives them.
std::string load_average();

// Runs the registered benchmarks once each, then `after`, then prints the machine's load before and
// after and its cores.
int run_noting_load(int argc, char** argv, const std::function<void()>& after);

}  // namespace tervalo::bench
