#pragma once

// Shows a file in the user's file manager.

#include <expected>
#include <filesystem>
#include <string>

namespace tervalo::shell {

enum class RevealedBy {
  file_manager,   // org.freedesktop.FileManager1 ShowItems selected the file
  parent_folder,  // no file manager answered: its folder was opened with the default handler
};

// Blocks for at most a few seconds while a file manager is asked (it may be started for the call).
std::expected<RevealedBy, std::string> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace tervalo::shell
