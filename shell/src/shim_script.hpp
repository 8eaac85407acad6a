#pragma once

#include <string>
#include <string_view>

namespace tervalo::shell {

// The name of the script message handler the page posts commands to.
inline constexpr const char* bridge_handler_name = "tervalo_shell";
// Reserved command names of the shell's own operations, never passed to the application.
inline constexpr std::string_view shell_command_prefix = "__shell:";
// The URL path of a channel's stream on the pages' origin, the channel's id following it.
inline constexpr std::string_view channel_path = "/__ipc/channel/";

// The document-start script that defines window.__shell for the window with this label.
std::string shim_script(const std::string& label);

}  // namespace tervalo::shell
