#include "session_writer.hpp"

#include <optional>
#include <system_error>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>

#include "tervalo/rt/select.hpp"

namespace tervalo::core {

namespace {

// What the writer does next, looking at the queues in their fixed order.
struct Next {
  std::optional<proto::SessionMsg> msg;
  bool end = false;
};

Next take_next(rt::Receiver<SessionCommand>& commands, rt::Receiver<proto::SessionMsg>& frames, bool& frames_open,
               rt::Receiver<proto::SessionMsg>& files, bool& files_open) {
  if (auto c = commands.try_recv()) {
    if (std::holds_alternative<Stop>(*c)) return {std::nullopt, true};
    return {std::move(std::get<proto::SessionMsg>(*c)), false};
  } else if (c.error() == rt::RecvError::closed) {
    return {std::nullopt, true};
  }
  // A bounded queue whose senders are all gone and which is drained is no longer watched.
  for (auto [queue, open] : {std::pair{&frames, &frames_open}, std::pair{&files, &files_open}}) {
    if (!*open) continue;
    if (auto m = queue->try_recv()) return {std::move(*m), false};
    else if (m.error() == rt::RecvError::closed) *open = false;
  }
  return {};
}

}  // namespace

asio::awaitable<void> session_writer(proto::SecureWriter out, rt::Receiver<SessionCommand> commands,
                                     rt::Receiver<proto::SessionMsg> frames, rt::Receiver<proto::SessionMsg> files,
                                     std::shared_ptr<detail::WriterControl> control) {
  try {
    rt::Selector ready(co_await asio::this_coro::executor);
    ready.watch(commands);
    ready.watch(frames);
    ready.watch(files);
    bool frames_open = true;
    bool files_open = true;
    for (;;) {
      Next next = take_next(commands, frames, frames_open, files, files_open);
      if (next.end) break;
      if (!next.msg) {
        co_await ready.wait();
        continue;
      }
      // A send error ends the writer silently; the reading loop sees the broken connection.
      auto sent = co_await out.send(*next.msg);
      if (!sent) break;
    }
  } catch (const asio::system_error& e) {
    // Aborted by the owner after its grace period; anything else from the channel ends us too.
    if (e.code() == asio::error::operation_aborted) control->forced = true;
  }

  commands.close();
  if (control->forced) {
    std::error_code ignored;
    out.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  } else {
    out.shutdown_send();
  }
  frames.close();
  files.close();
}

}  // namespace tervalo::core
