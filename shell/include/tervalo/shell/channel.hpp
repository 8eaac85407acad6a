#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tervalo::shell {

struct ChannelState;

// One page channel: messages from the back end to one window's page, delivered in send order.
// Sends are thread-safe and never block: what the page has not read yet waits in memory. A send
// returns false once the channel has ended (its window was destroyed, or its page reloaded or
// navigated away, or the page stopped reading).
class Channel {
 public:
  explicit Channel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}

  // A binary message; the page gets an ArrayBuffer with exactly these bytes. Taking the vector
  // avoids a copy when the socket cannot take all of it at once.
  bool send(std::vector<std::uint8_t> bytes) const;
  bool send(std::span<const std::uint8_t> bytes) const;
  // A JSON message; the page gets the parsed object.
  bool send_json(const nlohmann::json& message) const;
  bool closed() const;

 private:
  std::shared_ptr<ChannelState> state_;
};

}  // namespace tervalo::shell
