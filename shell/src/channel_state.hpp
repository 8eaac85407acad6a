#pragma once

#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "tervalo/shell/ui_queue.hpp"

namespace tervalo::shell {

// Message kinds on the wire to the page: kind (1 byte), length (u32 little-endian), body.
// An empty opening message starts every stream: WebKit sends the response head only with the
// first bytes, and the page must have its stream before the back end knows the channel.
enum class ChannelKind : std::uint8_t { opening = 0, binary = 1, json = 2 };

// The back end's side of one channel: a stream socket whose other end the page reads through a
// streamed scheme response. Writes are non-blocking from the sending thread; what the socket cannot
// take waits here and is written by a main-thread watch when the socket drains.
struct ChannelState : std::enable_shared_from_this<ChannelState> {
  static std::shared_ptr<ChannelState> create(std::shared_ptr<UiQueue> ui);
  ~ChannelState();

  bool send(ChannelKind kind, std::vector<std::uint8_t>&& body);
  bool send(ChannelKind kind, const std::uint8_t* data, std::size_t size);
  bool closed() const;
  // Main thread: hands out the page's end once; -1 after that or when closed.
  int take_page_end();
  // Main thread: ends the channel; the page's stream sees its end.
  void close();

 private:
  struct Outgoing {
    std::array<std::uint8_t, 5> header;
    std::vector<std::uint8_t> body;
    std::size_t written = 0;  // of header and body together
  };
  // Writes what the socket takes; false when the socket failed (the channel is then closed).
  bool flush_locked();
  void write_direct_locked(ChannelKind kind, const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* owned);
  void arm_watch();
  void close_locked();

  std::shared_ptr<UiQueue> ui_;
  mutable std::mutex mutex_;
  int back_end_ = -1;
  int page_end_ = -1;
  bool closed_ = false;
  bool watch_wanted_ = false;
  unsigned watch_id_ = 0;
  std::deque<Outgoing> waiting_;
};

}  // namespace tervalo::shell
