/*
 * Moves server messages from the socket into a bounded channel, and stops when the channel no
 * longer takes them or after passing on a read error as the last item.
 */
#include "tervalo/core/server_link.hpp"
#include "tervalo/proto/frame.hpp"

namespace tervalo::core {

asio::awaitable<void> server_reader(std::shared_ptr<asio::ip::tcp::socket> socket,
                                    rt::BoundedSender<ServerItem> messages) {
  for (;;) {
    auto msg = co_await proto::read_msg<proto::ServerMsg>(*socket);
    const bool failed = !msg.has_value();
    ServerItem item = std::move(msg);
    const bool queued = co_await messages.send(std::move(item));
    if (!queued || failed) co_return;
  }
}

}  // namespace tervalo::core
