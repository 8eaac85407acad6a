/*
 * Passes messages to the shared ChannelState, which frames and writes them; an owned vector can be
 * queued without a copy, while borrowed bytes are copied when they have to wait.
 */
#include "tervalo/shell/channel.hpp"

#include "channel_state.hpp"

namespace tervalo::shell {

bool Channel::send(std::vector<std::uint8_t> bytes) const { return state_->send(ChannelKind::binary, std::move(bytes)); }

bool Channel::send(std::span<const std::uint8_t> bytes) const {
  return state_->send(ChannelKind::binary, bytes.data(), bytes.size());
}

bool Channel::send_json(const nlohmann::json& message) const {
  // Invalid UTF-8 is replaced instead of making dump throw.
  const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return state_->send(ChannelKind::json, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool Channel::closed() const { return state_->closed(); }

}  // namespace tervalo::shell
