#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "program_pair.hpp"

namespace tervalo::program_e2e {

// A ProgramPair for each test, in work and shots folders named after the test; failures to set it
// up or to connect are the test's failures.
class ProgramWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void shoot(const std::string& step) { pair_->shoot(step); }
  void ask_to_connect(const std::string& id, const std::string& password);
  std::optional<Rect> connect_and_show();
  std::optional<Rect> canvas_rect() { return pair_->canvas_rect(); }
  std::pair<int, int> on_canvas(const Rect& canvas, int host_x, int host_y) const {
    return pair_->on_canvas(canvas, host_x, host_y);
  }

  std::unique_ptr<ProgramPair> pair_;
  // The pair's parts, once it has started.
  std::filesystem::path work_;
  Desk* host_desk_ = nullptr;
  Desk* viewer_desk_ = nullptr;
  ProgramCopy* host_ = nullptr;
  ProgramCopy* viewer_ = nullptr;
  int host_width_ = 1280, host_height_ = 800;
  std::string viewer_quality_ = "calidad";
};

}  // namespace tervalo::program_e2e
