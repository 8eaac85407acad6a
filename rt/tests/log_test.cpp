#include <gtest/gtest.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tervalo/rt/log.hpp"
#include "tervalo/rt/log_filter.hpp"
#include "tervalo/testing/log_capture.hpp"

namespace tervalo::rt {
namespace {

using spdlog::level::level_enum;
namespace lv = spdlog::level;

TEST(LogFilter, LevelsByLongestTargetAtModuleBoundaries) {
  struct Case {
    std::string_view filter;
    std::string_view target;
    level_enum expected;
  };
  // In the rows with both tervalo_remote_core and its host module, the longer target wins wherever
  // it stands in the text, and the sibling viewer falls back to the shorter one.
  const Case cases[] = {
      {kBuiltInLogFilter, "tervalo_remote_app", lv::debug},
      {kBuiltInLogFilter, "tervalo_remote_app::commands", lv::debug},
      {kBuiltInLogFilter, "tervalo_remote_core::host", lv::info},
      {kBuiltInLogFilter, "tervalo_remote_platform", lv::info},
      {kBuiltInLogFilter, "", lv::info},
      // A prefix governs only at a "::" boundary.
      {"warn,tervalo_remote_app=trace", "tervalo_remote_application", lv::warn},
      {"warn,tervalo_remote_core=error,tervalo_remote_core::host=debug", "tervalo_remote_core::host", lv::debug},
      {"warn,tervalo_remote_core=error,tervalo_remote_core::host=debug", "tervalo_remote_core::host::x", lv::debug},
      {"warn,tervalo_remote_core=error,tervalo_remote_core::host=debug", "tervalo_remote_core::viewer", lv::err},
      {"tervalo_remote_core::host=debug,tervalo_remote_core=error", "tervalo_remote_core::host", lv::debug},
      // Without a bare level, a target no directive names writes nothing.
      {"tervalo_remote_app=info", "tervalo_remote_core", lv::off},
      {"WARN", "anything", lv::warn},
      {" info , tervalo_remote_app = trace ", "tervalo_remote_app", lv::trace},
      {"info,,tervalo_remote_app=off", "tervalo_remote_app", lv::off},
      // A later directive for the same target replaces the earlier one.
      {"x=debug,x=error", "x", lv::err},
  };
  for (const Case& c : cases) {
    auto filter = LogFilter::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->level_for(c.target), c.expected) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, RefusesTextThatIsNotAFilter) {
  // Nothing but separators, an unknown level, an empty or malformed target or a second '=' makes
  // the whole text fail, even after a good directive such as info.
  for (std::string_view text : {"", " , ", "verbose", "info,app=loud", "=info", "a:b=info", "a::=info",
                                "::a=info", "a b=info", "info=debug=x", "tervalo-remote=info"}) {
    EXPECT_FALSE(LogFilter::parse(text)) << '"' << text << '"';
  }
}

TEST(Logging, ConfigureRelevelsAndRedirectsLoggersMadeBefore) {
  auto early = logger("test_log::early");
  std::ostringstream out;
  const testing::ScopedLogConfiguration restored;
  configure_logging(*LogFilter::parse("error,test_log=debug"), std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  auto late = logger("test_log::late");
  EXPECT_EQ(early, logger("test_log::early"));
  early->info("primera a={}", 1);
  late->debug("segunda");
  logger("otro")->warn("filtrada");
  const std::string text = out.str();
  EXPECT_NE(text.find(" INFO test_log::early: primera a=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DEBUG test_log::late: segunda\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("filtrada"), std::string::npos) << text;
}

TEST(Logging, LinesCarryAUtcTimeAndSpellOutControlCharacters) {
  std::ostringstream out;
  const testing::ScopedLogConfiguration restored;
  configure_logging(*LogFilter::parse("info"), std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  logger("test_log")->warn("nombre={}", "a\x1b[31mb\nc");
  const std::string line = out.str();
  ASSERT_GE(line.size(), 28U) << line;
  // 2026-01-02T03:04:05.678901Z
  for (std::size_t i : {4U, 7U}) EXPECT_EQ(line[i], '-') << line;
  EXPECT_EQ(line[10], 'T') << line;
  EXPECT_EQ(line[19], '.') << line;
  EXPECT_EQ(line[26], 'Z') << line;
  EXPECT_EQ(line.substr(27), "  WARN test_log: nombre=a\\x1b[31mb\\x0ac\n");
}

TEST(Logging, CapturesComeAndGoWhileOtherThreadsLog) {
  const testing::ScopedLogConfiguration restored;
  configure_logging(*LogFilter::parse("off"), std::make_shared<spdlog::sinks::null_sink_mt>());
  auto busy = logger("test_log::busy");
  auto quiet = logger("test_log::quiet");
  // Stopped and joined however the test ends.
  struct Writers {
    std::atomic<bool> stop{false};
    std::vector<std::jthread> threads;
    ~Writers() { stop = true; }
  } writers;
  for (int i = 0; i < 4; ++i) {
    writers.threads.emplace_back([&] {
      while (!writers.stop) busy->info("ocupado");
    });
  }
  for (int round = 0; round < 200; ++round) {
    const testing::LogCapture busy_lines(busy);
    const testing::LogCapture quiet_lines(quiet);
    quiet->info("ronda {}", round);
    ASSERT_EQ(quiet_lines.lines(), std::vector<std::string>{"ronda " + std::to_string(round)});
    for (const auto& line : busy_lines.lines()) ASSERT_EQ(line, "ocupado");
  }
  writers.stop = true;
  writers.threads.clear();
  EXPECT_EQ(busy->level(), spdlog::level::off);
}

}  // namespace
}  // namespace tervalo::rt
