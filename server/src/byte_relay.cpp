#include "byte_relay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace tervalo::server {

namespace {

using asio::experimental::as_tuple;
using namespace asio::experimental::awaitable_operators;
using Socket = asio::ip::tcp::socket;

// Bytes taken from a socket per splice call at most, and the pipe capacity a busy direction grows
// to: a full pipe is what keeps a bulk transfer going while the far socket has no room.
constexpr std::size_t SPLICE_CHUNK = 1024 * 1024;
// Bytes handed to the far socket per splice. One send of a whole 1 MiB pipe runs ahead of the TCP
// pacing (BBR): its timer then sends the rest while fighting this thread for the socket lock, and
// the peer's ACKs wait in the socket's backlog. Small sends stay within the pacing rate; 32 KiB
// measured faster than both 16 KiB and 64 KiB or more.
constexpr std::size_t SPLICE_OUT = 32 * 1024;
// A busy direction gives the thread back to other connections after moving this much.
constexpr std::size_t BYTES_BEFORE_YIELD = 16 * SPLICE_CHUNK;
constexpr std::size_t COPY_BUFFER = 64 * 1024;

// The pipe starts at the kernel's default size and grows only once a splice has filled it: the
// kernel counts every pipe's capacity against the user's pipe pages, idle pairs included.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  std::size_t capacity = 0;
  bool may_grow = true;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
      capacity = static_cast<std::size_t>(std::max(0, ::fcntl(write_end, F_GETPIPE_SZ)));
    }
  }
  void grow_if_full(std::size_t held) {
    if (!may_grow || held < capacity) return;
    may_grow = false;  // asked once: a refusal (over the user's pipe pages) leaves the pipe as it is
    const int size = ::fcntl(write_end, F_SETPIPE_SZ, static_cast<int>(SPLICE_CHUNK));
    if (size > 0) capacity = static_cast<std::size_t>(size);
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return read_end >= 0 && capacity > 0; }
};

enum class End { Finished, Failed };

void half_close(Socket& out) {
  std::error_code ec;
  out.shutdown(Socket::shutdown_send, ec);
}

asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// What one side of a direction did in a round: Blocked is the kernel's EAGAIN, the only state that
// may be waited on; Idle means it was not asked (nothing to give it, or no room for what it gives).
enum class Step { Moved, Blocked, Idle, Ended, Failed };

Step splice_once(int from, int to, std::size_t length, std::size_t& moved) {
  for (;;) {
    const ssize_t n = ::splice(from, nullptr, to, nullptr, length, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      moved = static_cast<std::size_t>(n);
      return Step::Moved;
    }
    if (n == 0) return Step::Ended;
    if (errno != EINTR) return errno == EAGAIN ? Step::Blocked : Step::Failed;
  }
}

// Waits until a side that reported EAGAIN in this round is ready again; false on an error.
asio::awaitable<bool> wait_for(Socket& in, bool in_blocked, Socket& out, bool out_blocked) {
  auto readable = [&] { return in.async_wait(Socket::wait_read, as_tuple(asio::use_awaitable)); };
  auto writable = [&] { return out.async_wait(Socket::wait_write, as_tuple(asio::use_awaitable)); };
  if (in_blocked && out_blocked) {
    const auto first = co_await (readable() || writable());
    co_return !std::visit([](const auto& result) { return std::get<0>(result); }, first);
  }
  // Not a conditional expression around the awaits: g++ 12 destroys such a temporary twice.
  if (in_blocked) {
    auto [ec] = co_await readable();
    co_return !ec;
  }
  auto [ec] = co_await writable();
  co_return !ec;
}

// Socket to pipe to socket inside the kernel: the bytes never enter this process. The pipe keeps
// filling from `in` while `out` has no room, so reading and writing overlap; only when neither
// side can move does the direction wait, on whichever sides blocked.
asio::awaitable<End> splice_direction(Socket& in, Socket& out, Pipe& pipe) {
  std::size_t in_pipe = 0;
  std::size_t since_yield = 0;
  bool in_open = true;
  for (;;) {
    Step read = Step::Idle;
    if (in_open && in_pipe < pipe.capacity) {
      std::size_t got = 0;
      read = splice_once(in.native_handle(), pipe.write_end, SPLICE_CHUNK, got);
      if (read == Step::Failed) co_return End::Failed;
      if (read == Step::Ended) in_open = false;
      in_pipe += got;
      pipe.grow_if_full(in_pipe);
    }
    Step write = Step::Idle;
    if (in_pipe > 0) {
      std::size_t put = 0;
      write = splice_once(pipe.read_end, out.native_handle(), std::min(in_pipe, SPLICE_OUT), put);
      if (write == Step::Failed || write == Step::Ended) co_return End::Failed;
      in_pipe -= put;
      since_yield += put;
    }
    if (!in_open && in_pipe == 0) co_return End::Finished;
    if (read == Step::Moved || write == Step::Moved) {
      if (since_yield >= BYTES_BEFORE_YIELD) {
        since_yield = 0;
        co_await yield();
      }
      continue;
    }
    if (!co_await wait_for(in, read == Step::Blocked, out, write == Step::Blocked)) co_return End::Failed;
  }
}

// Used when no pipe could be made (descriptor limit reached).
asio::awaitable<End> copy_direction(Socket& in, Socket& out) {
  std::vector<std::uint8_t> buffer(COPY_BUFFER);
  for (;;) {
    auto [read_ec, n] = co_await in.async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
    if (read_ec == asio::error::eof) co_return End::Finished;
    if (read_ec) co_return End::Failed;
    auto [write_ec, written] =
        co_await asio::async_write(out, asio::buffer(buffer.data(), n), as_tuple(asio::use_awaitable));
    if (write_ec) co_return End::Failed;
  }
}

asio::awaitable<void> direction(Socket& in, Socket& out) {
  End end;
  {
    Pipe pipe;
    if (pipe.ok()) end = co_await splice_direction(in, out, pipe);
    else end = co_await copy_direction(in, out);
  }
  if (end == End::Finished) {
    half_close(out);
    co_return;
  }
  // A broken direction ends the pair: the other direction then sees its stream end.
  std::error_code ec;
  in.shutdown(Socket::shutdown_both, ec);
  out.shutdown(Socket::shutdown_both, ec);
}

}  // namespace

asio::awaitable<void> relay_bytes(Socket& a, Socket& b) {
  std::error_code ec;
  // Both sockets on the reactor of this coroutine, so that no wake-up crosses threads.
  std::optional<Socket> b_here;
  if (&asio::query(a.get_executor(), asio::execution::context) !=
      &asio::query(b.get_executor(), asio::execution::context)) {
    const auto protocol = b.local_endpoint(ec).protocol();
    if (!ec) b_here.emplace(a.get_executor(), protocol, b.release(ec));
    if (ec) co_return;
  }
  Socket& other = b_here ? *b_here : b;
  a.native_non_blocking(true, ec);
  other.native_non_blocking(true, ec);
  co_await (direction(a, other) && direction(other, a));
}

}  // namespace tervalo::server
