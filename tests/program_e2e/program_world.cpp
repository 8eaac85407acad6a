/*
 * Gives each test a ProgramPair of its own, held from SetUp until TearDown. SetUp passes the
 * fixture's size and quality fields to the pair, so a test that wants other values must set them
 * before SetUp runs. The connect helpers turn the pair's error results into test failures.
 */
#include "program_world.hpp"

namespace tervalo::program_e2e {

namespace {

std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Suite and test name together, so equal test names in two suites get different folders.
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

void ProgramWorld::SetUp() {
#if defined(__SANITIZE_THREAD__)
  // GLib, GTK and WebKit are not built for the thread sanitizer.
  GTEST_SKIP() << "GTK and WebKit cannot run under the thread sanitizer";
#endif
  auto pair = ProgramPair::start({.work = std::filesystem::path(TERVALO_PROGRAM_E2E_WORK) / test_name(),
                                  .shots = std::filesystem::path(TERVALO_PROGRAM_E2E_SHOTS) / test_name(),
                                  .host_width = host_width_,
                                  .host_height = host_height_,
                                  .viewer_quality = viewer_quality_});
  ASSERT_TRUE(pair) << pair.error();
  pair_ = std::move(*pair);
  work_ = pair_->options().work;
  host_desk_ = &pair_->host_desk();
  viewer_desk_ = &pair_->viewer_desk();
  host_ = &pair_->host();
  viewer_ = &pair_->viewer();
}

void ProgramWorld::TearDown() {
  // GoogleTest calls TearDown even when SetUp skipped or failed, and pair_ is then still null.
  if (pair_) pair_->shoot("end");
  pair_.reset();
}

void ProgramWorld::ask_to_connect(const std::string& id, const std::string& password) {
  const auto asked = pair_->ask_to_connect(id, password);
  EXPECT_TRUE(asked) << asked.error();
}

std::optional<Rect> ProgramWorld::connect_and_show() {
  auto canvas = pair_->connect_and_show();
  if (!canvas) {
    // Records the failure without ending the test, so callers must check for nullopt.
    ADD_FAILURE() << canvas.error();
    return std::nullopt;
  }
  return *canvas;
}

}  // namespace tervalo::program_e2e
