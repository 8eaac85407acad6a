#include "byte_relay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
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

// Bytes moved per splice call at most, and the pipe capacity a busy direction grows to. Large
// splices are what let a bulk transfer keep up with a plain read/write copy of 1 MiB buffers.
constexpr std::size_t SPLICE_CHUNK = 1024 * 1024;
// A busy direction gives the thread back to other connections after this many chunks.
constexpr int CHUNKS_BEFORE_YIELD = 16;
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
  void grow_if_filled(std::size_t moved) {
    if (!may_grow || moved < capacity) return;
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
  bool ok() const { return read_end >= 0; }
};

enum class End { Finished, Failed };

void half_close(Socket& out) {
  std::error_code ec;
  out.shutdown(Socket::shutdown_send, ec);
}

asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

// Socket to pipe to socket inside the kernel: the bytes never enter this process.
asio::awaitable<End> splice_direction(Socket& in, Socket& out, Pipe& pipe) {
  int chunks = 0;
  for (;;) {
    const ssize_t got = ::splice(in.native_handle(), nullptr, pipe.write_end, nullptr, SPLICE_CHUNK,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (got == 0) co_return End::Finished;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) co_return End::Failed;
      auto [ec] = co_await in.async_wait(Socket::wait_read, as_tuple(asio::use_awaitable));
      if (ec) co_return End::Failed;
      continue;
    }
    std::size_t pending = static_cast<std::size_t>(got);
    pipe.grow_if_filled(pending);
    while (pending > 0) {
      const ssize_t put = ::splice(pipe.read_end, nullptr, out.native_handle(), nullptr, pending,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (put > 0) {
        pending -= static_cast<std::size_t>(put);
      } else if (put < 0 && errno == EINTR) {
        continue;
      } else if (put < 0 && errno == EAGAIN) {
        auto [ec] = co_await out.async_wait(Socket::wait_write, as_tuple(asio::use_awaitable));
        if (ec) co_return End::Failed;
      } else {
        co_return End::Failed;
      }
    }
    if (++chunks == CHUNKS_BEFORE_YIELD) {
      chunks = 0;
      co_await yield();
    }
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
