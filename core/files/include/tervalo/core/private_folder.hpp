#pragma once

// Folders for received clipboard batches: private to this user (0700, ownership checked) and
// unique per batch, never a predictable name in a shared temporary folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tervalo::core {

// `name` under $XDG_RUNTIME_DIR, else under the cache folder ($XDG_CACHE_HOME or ~/.cache), else
// "<name>-<uid>" in the temporary folder. Only a base: ensure_private_folder makes it safe.
std::filesystem::path private_base_folder(std::string_view name);

// private_base_folder("tervalo-portapapeles").
std::filesystem::path default_batch_root();

// Makes `dir` (its parents as needed) and makes sure it is a real folder owned by this user that
// nobody else may enter, under folders no other user can change.
std::expected<void, std::error_code> ensure_private_folder(const std::filesystem::path& dir);

// A new folder "<token>-XXXXXX" inside the private `root`.
std::expected<std::filesystem::path, std::error_code> make_batch_folder(const std::filesystem::path& root,
                                                                       std::uint32_t token);

}  // namespace tervalo::core
