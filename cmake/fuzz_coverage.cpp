// Coverage feedback for libFuzzer from g++-instrumented code: gcc calls __sanitizer_cov_trace_pc at
// every edge; each call site bumps one of libFuzzer's extra counters. Linked before libFuzzer's own
// stub of the same name, which only aborts.
#include <cstdint>

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t tervalo_fuzz_counters[1 << 16];

__attribute__((no_sanitize_coverage, no_sanitize_address)) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint8_t& counter = tervalo_fuzz_counters[(pc ^ (pc >> 15)) & 0xFFFF];
  counter = static_cast<std::uint8_t>(counter + 1);
}

// gcc's trace-cmp also reports float comparisons, which libFuzzer has no hooks for.
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
