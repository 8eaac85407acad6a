/*
 * Converts text between UTF-8 and UTF-16 and words Windows errors. Both conversions call the
 * system twice, first to measure and then to fill a string of exactly that size.
 */
#include "win_text.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <climits>

namespace tervalo::platform::win32 {

std::optional<std::wstring> to_wide(std::string_view utf8) {
  // Windows treats a zero length as an error, so empty text is answered here.
  if (utf8.empty()) {
    return std::wstring();
  }
  // The system call takes its length as an int.
  if (utf8.size() > INT_MAX) {
    return std::nullopt;
  }
  const int in = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (n <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, wide.data(), n) != n) {
    return std::nullopt;
  }
  return wide;
}

// Zeros inside the text are converted like other characters, since the length is passed
// explicitly.
std::optional<std::string> to_utf8(std::wstring_view wide) {
  if (wide.empty()) {
    return std::string();
  }
  if (wide.size() > INT_MAX) {
    return std::nullopt;
  }
  const int in = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    return std::nullopt;
  }
  std::string utf8(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, utf8.data(), n, nullptr, nullptr) != n) {
    return std::nullopt;
  }
  return utf8;
}

// Call it right after the failure, before another system call replaces the error number.
std::string last_error_text(const char* call) { return fmt::format("{} ha fallado (error {})", call, GetLastError()); }

}  // namespace tervalo::platform::win32
