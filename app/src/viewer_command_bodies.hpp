#pragma once

// The viewer-side command bodies that live outside the catalogue's file, and the check they share.

#include <cstdint>
#include <expected>
#include <string>

#include "tervalo/app/command.hpp"

namespace tervalo::app {

// A viewer window drives only its own session: window "viewer-<n>" may name n and nothing else.
std::expected<void, std::string> own_viewer_window(const CommandCall& call, std::uint32_t n);

std::expected<asio::awaitable<CommandResult>, std::string> viewer_download(App& app, const CommandCall& call);
std::expected<asio::awaitable<CommandResult>, std::string> viewer_cancel_file(App& app, const CommandCall& call);
std::expected<asio::awaitable<CommandResult>, std::string> viewer_sync_clipboard(App& app, const CommandCall& call);
std::expected<asio::awaitable<CommandResult>, std::string> viewer_paste_files(App& app, const CommandCall& call);

}  // namespace tervalo::app
