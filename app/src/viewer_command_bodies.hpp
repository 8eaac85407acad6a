#pragma once

// The viewer-side task bodies that live outside the catalogue's file. The catalogue decodes their
// arguments, checks that the calling window is n's own and finds its session before they run.

#include <cstdint>
#include <string>

#include "find_viewer.hpp"

#include "tervalo/app/command.hpp"

namespace tervalo::app {

asio::awaitable<CommandResult> viewer_download(App& app, FoundViewer viewer, std::string path);
asio::awaitable<CommandResult> viewer_cancel_file(App& app, FoundViewer viewer, std::uint32_t id);
asio::awaitable<CommandResult> viewer_sync_clipboard(App& app, FoundViewer viewer, bool force);
asio::awaitable<CommandResult> viewer_paste_files(App& app, FoundViewer viewer);

}  // namespace tervalo::app
