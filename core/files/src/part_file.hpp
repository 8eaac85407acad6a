#pragma once

// A received file on its way: written into its own part file, then moved to a free final name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "tervalo/proto/file_io.hpp"

namespace tervalo::core {

struct PartFile {
  proto::UniqueFd fd;
  std::filesystem::path final_path;
  std::filesystem::path part_path;
};

// Creates, exclusively and readable by this user only, the part file of the first free final name
// for `name` in `dir`. A part file of another transfer (or a stale one) is never reused: its
// candidate is skipped, so two transfers of one name never share a file.
std::expected<PartFile, std::error_code> create_part_file(const std::filesystem::path& dir, std::string_view name);

// Moves `part` to `final_path`, or to the next free name for `name` beside it when something
// appeared there meanwhile; never replaces an existing entry. The path it now has.
std::expected<std::filesystem::path, std::error_code> commit_part_file(const std::filesystem::path& part,
                                                                      const std::filesystem::path& final_path,
                                                                      std::string_view name);

}  // namespace tervalo::core
