#pragma once

// The names the back end and the pages share: window labels and the events sent to the main page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervalo::app {

inline constexpr char MAIN_WINDOW[] = "main";

// "viewer-<n>": the window of viewer session n.
std::string viewer_window_label(std::uint32_t n);
// n of a label "viewer-<n>" ("viewer-+7" is window 7 too); none for any other label.
std::optional<std::uint32_t> viewer_window_number(std::string_view label);

// Events for the main window.
namespace event {
inline constexpr char HOST_STATUS[] = "host-status";
inline constexpr char HOST_SESSIONS[] = "host-sessions";
inline constexpr char HOST_SESSION_ENDED[] = "host-session-ended";
inline constexpr char APPROVAL_REQUEST[] = "approval-request";
inline constexpr char AUTH_FAILED[] = "auth-failed";
inline constexpr char HOST_CHAT[] = "host-chat";
inline constexpr char HOST_FILE[] = "host-file";
inline constexpr char UPDATE_READY[] = "update-ready";
inline constexpr char CONNECT_WAITING[] = "connect-waiting";
inline constexpr char DEEP_LINK[] = "deep-link";
}  // namespace event

}  // namespace tervalo::app
