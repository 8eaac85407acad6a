#pragma once

// What one transfer reports, on either side: Started, Progress..., then Completed or Failed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tervalo::core {

namespace file_event {

struct Started {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t id = 0;
  bool incoming = false;  // true on the receiving side
  bool operator==(const Started&) const = default;
};
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint32_t id = 0;
  bool operator==(const Progress&) const = default;
};
struct Completed {
  std::string name;
  std::optional<std::filesystem::path> path;  // where the received file lies; absent when sending
  std::uint32_t id = 0;
  bool operator==(const Completed&) const = default;
};
struct Failed {
  std::string name;
  std::string error;  // the text the user sees
  std::uint32_t id = 0;
  bool operator==(const Failed&) const = default;
};

}  // namespace file_event

using FileEvent = std::variant<file_event::Started, file_event::Progress, file_event::Completed, file_event::Failed>;

// The transfer id an event belongs to.
inline std::uint32_t file_event_id(const FileEvent& e) {
  return std::visit([](const auto& v) { return v.id; }, e);
}

// Receives every FileEvent of one session. Called from transfer tasks and from the session's
// receiving operations, so it must not wait: it queues and returns.
using FileEventCallback = std::function<void(const FileEvent&)>;

}  // namespace tervalo::core
