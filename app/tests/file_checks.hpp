#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.hpp"

namespace tervalo::app {

using TempFolder = core::test_support::TempDir;

// The permission bits of what `path` names.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace tervalo::app
