#pragma once

// Where a received file may be stored: a name from the peer is never a path, only a cleaned file
// name inside a folder this side chose, and an existing entry is never overwritten.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tervalo::core {

inline constexpr std::size_t MAX_FILE_NAME_BYTES = 200;
inline constexpr std::string_view DEFAULT_FILE_NAME = "archivo";
inline constexpr std::string_view PART_FILE_SUFFIX = ".tervalo-parte";
// How many numbered candidates a received name is tried under before the search gives up.
inline constexpr std::uint64_t MAX_DESTINATION_CANDIDATES = 10000;

// A safe, never empty file name from a name received from the peer.
std::string sanitize_file_name(std::string_view received);

// Candidate number `k` for `name` in `dir`: k = 0 is the name itself, then "stem (k).ext".
std::filesystem::path destination_candidate(const std::filesystem::path& dir, std::string_view name,
                                            std::uint64_t k);

// The first candidate at which nothing exists. Only a missing entry is free: an entry that
// cannot be examined counts as taken. After MAX_DESTINATION_CANDIDATES that all count as taken
// (a folder that cannot be read at all) the last one is returned; creating it then fails with the
// system's own error.
std::filesystem::path unique_destination(const std::filesystem::path& dir, std::string_view name);

// The part file of a final path: the same name with ".tervalo-parte" after it.
std::filesystem::path part_path_for(const std::filesystem::path& final_path);

// True when nothing at all exists at `p` (not even a dangling link).
bool entry_missing(const std::filesystem::path& p);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tervalo::core
