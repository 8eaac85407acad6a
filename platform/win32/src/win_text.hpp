#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tervalo::platform::win32 {

// UTF-8 to UTF-16 by the system's conversion (invalid sequences become U+FFFD); none when it fails.
std::optional<std::wstring> to_wide(std::string_view utf8);

// UTF-16 to UTF-8 by the system's conversion (invalid sequences become U+FFFD); none when it fails.
std::optional<std::string> to_utf8(std::wstring_view wide);

// "<call> ha fallado (error N)" with the thread's last error.
std::string last_error_text(const char* call);

}  // namespace tervalo::platform::win32
