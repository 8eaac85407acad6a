#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tervalo/platform/key_table.hpp"
#include "tervalo/proto/input_event.hpp"

namespace tervalo::platform {

enum class WheelAxis : std::uint8_t { Vertical, Horizontal };

// The system's input-synthesis facility as the injection thread uses it. Positions are desktop
// pixels; a key comes as its row of the key table, and each backend sends the columns of its system.
//
// Made, called and destroyed on the injection thread alone. A failed call may have sent part of its
// event (typed text stops at the failing character); the thread logs it and goes on, and the
// ReleaseAll at a session's end lifts whatever is still held down.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual std::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) = 0;
  virtual std::expected<void, std::string> button(proto::MouseButtonKind button, bool down) = 0;
  // Positive steps scroll down (vertical) or right (horizontal).
  virtual std::expected<void, std::string> scroll(WheelAxis axis, std::int32_t steps) = 0;
  virtual std::expected<void, std::string> key(const KeyMapping& key, bool down) = 0;
  virtual std::expected<void, std::string> type_text(std::string_view utf8) = 0;
  // Undoes what typing text left set up in the system (keys lent to characters); called at ReleaseAll.
  virtual void clear_text_keys() {}
  // True once the facility can no longer reach the system (a lost display server); it is then
  // created afresh under the retry rule.
  virtual bool lost() const { return false; }
};

using InputSinkFactory = std::function<std::expected<std::unique_ptr<InputSink>, std::string>()>;

}  // namespace tervalo::platform
