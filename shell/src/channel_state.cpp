/*
 * Carries framed messages from the sending threads to a page over a Unix socket pair. A send
 * writes straight into the socket when nothing is queued; what does not fit goes into waiting_,
 * and a main-thread watch, armed through the UiQueue, empties that queue as the socket drains. One
 * mutex guards the descriptors, the queue and the watch state, and the methods ending in _locked
 * need it held. A failed write closes the channel for good, and later sends return false.
 */
#include "channel_state.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tervalo::shell {
namespace {

constexpr int socket_buffer_bytes = 4 << 20;
constexpr std::size_t max_iovecs = 64;

// The length goes out low byte first whatever the machine's byte order: a binary body of 300 bytes
// (0x012c) gets the header 1, 44, 1, 0, 0.
std::array<std::uint8_t, 5> header_for(ChannelKind kind, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  return {static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

// Bytes written, or -1 on a failed socket, 0 when it is full.
ssize_t write_vectors(int fd, iovec* vectors, std::size_t count) {
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, and MSG_DONTWAIT keeps a
    // full socket from blocking the caller, which holds the mutex.
    const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      return n;
    }
    if (errno == EINTR) {
      continue;
    }
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

}  // namespace

std::shared_ptr<ChannelState> ChannelState::create(std::shared_ptr<UiQueue> ui) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return nullptr;
  }
  // Larger buffers let a key frame go in one write; the kernel caps what it grants.
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &socket_buffer_bytes, sizeof socket_buffer_bytes);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &socket_buffer_bytes, sizeof socket_buffer_bytes);
  shutdown(fds[1], SHUT_WR);
  const auto opening = header_for(ChannelKind::opening, 0);
  if (::send(fds[0], opening.data(), opening.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(opening.size())) {
    ::close(fds[0]);
    ::close(fds[1]);
    return nullptr;
  }
  auto state = std::make_shared<ChannelState>();
  state->ui_ = std::move(ui);
  state->back_end_ = fds[0];
  state->page_end_ = fds[1];
  return state;
}

// A posted or armed watch holds a reference to the state, so none can be left when this runs.
ChannelState::~ChannelState() {
  if (back_end_ >= 0) {
    ::close(back_end_);
  }
  if (page_end_ >= 0) {
    ::close(page_end_);
  }
}

bool ChannelState::send(ChannelKind kind, std::vector<std::uint8_t>&& body) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return false;
  }
  write_direct_locked(kind, body.data(), body.size(), &body);
  return !closed_;
}

bool ChannelState::send(ChannelKind kind, const std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return false;
  }
  write_direct_locked(kind, data, size, nullptr);
  return !closed_;
}

// With nothing waiting, the message goes straight into the socket without a copy; only the part
// the socket did not take is kept (the owned vector is moved, borrowed bytes are copied once).
void ChannelState::write_direct_locked(ChannelKind kind, const std::uint8_t* data, std::size_t size,
                                       std::vector<std::uint8_t>* owned) {
  Outgoing outgoing{header_for(kind, size), {}, 0};
  // Writing past a queue that is not empty would put these bytes in the middle of an earlier
  // message.
  if (waiting_.empty()) {
    iovec vectors[2] = {{outgoing.header.data(), outgoing.header.size()}, {const_cast<std::uint8_t*>(data), size}};
    const ssize_t n = write_vectors(back_end_, vectors, size == 0 ? 1 : 2);
    if (n < 0) {
      close_locked();
      return;
    }
    // If the socket takes 300 bytes of a message with a 1000-byte body, written is 300: the 5
    // header bytes and 295 of the body.
    outgoing.written = static_cast<std::size_t>(n);
    if (outgoing.written == outgoing.header.size() + size) {
      return;
    }
  }
  if (owned != nullptr) {
    outgoing.body = std::move(*owned);
  } else {
    outgoing.body.assign(data, data + size);
  }
  waiting_.push_back(std::move(outgoing));
  // One watch serves the whole queue. The flag stays set until the queue has been emptied, so
  // later sends do not post another.
  if (!watch_wanted_) {
    watch_wanted_ = true;
    ui_->post([self = shared_from_this()] { self->arm_watch(); });
  }
}

bool ChannelState::flush_locked() {
  while (!waiting_.empty()) {
    iovec vectors[max_iovecs];
    std::size_t count = 0;
    for (auto it = waiting_.begin(); it != waiting_.end() && count + 2 <= max_iovecs; ++it) {
      // With 25 bytes written the 5-byte header is done and the body resumes at byte 20; with 3
      // written, 2 header bytes and the whole body are left.
      std::size_t skip = it->written;
      if (skip < it->header.size()) {
        vectors[count++] = {it->header.data() + skip, it->header.size() - skip};
        skip = 0;
      } else {
        skip -= it->header.size();
      }
      if (it->body.size() > skip) {
        vectors[count++] = {it->body.data() + skip, it->body.size() - skip};
      }
    }
    ssize_t n = write_vectors(back_end_, vectors, count);
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    // One write may finish several messages: 100 bytes against 80 and 50 remaining drops the first
    // and adds 20 to the second's count.
    auto left = static_cast<std::size_t>(n);
    while (left > 0) {
      Outgoing& front = waiting_.front();
      const std::size_t remaining = front.header.size() + front.body.size() - front.written;
      if (left < remaining) {
        front.written += left;
        break;
      }
      left -= remaining;
      waiting_.pop_front();
    }
  }
  return true;
}

void ChannelState::arm_watch() {
  std::lock_guard lock(mutex_);
  if (closed_ || watch_id_ != 0) {
    return;
  }
  // The source owns this reference, which keeps the state alive until GLib calls the notify that
  // deletes it.
  auto* holder = new std::shared_ptr<ChannelState>(shared_from_this());
  watch_id_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, back_end_, G_IO_OUT,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto& self = *static_cast<std::shared_ptr<ChannelState>*>(data);
        std::lock_guard inner(self->mutex_);
        if (!self->flush_locked()) {
          self->watch_id_ = 0;  // the source ends with this return
          self->close_locked();
          return G_SOURCE_REMOVE;
        }
        if (self->waiting_.empty()) {
          self->watch_id_ = 0;
          self->watch_wanted_ = false;
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      holder, [](gpointer data) { delete static_cast<std::shared_ptr<ChannelState>*>(data); });
}

bool ChannelState::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

int ChannelState::take_page_end() {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return -1;
  }
  // The caller owns the descriptor from here on; the -1 left behind keeps close_locked and the
  // destructor from closing it again.
  return std::exchange(page_end_, -1);
}

void ChannelState::close() {
  std::lock_guard lock(mutex_);
  close_locked();
}

void ChannelState::close_locked() {
  if (closed_) {
    return;
  }
  closed_ = true;
  // Queued messages are dropped, but bytes already in the socket can still be read before the page
  // sees the end.
  waiting_.clear();
  if (watch_id_ != 0) {
    g_source_remove(std::exchange(watch_id_, 0));
  }
  ::close(std::exchange(back_end_, -1));
  if (page_end_ >= 0) {
    ::close(std::exchange(page_end_, -1));
  }
}

}  // namespace tervalo::shell
