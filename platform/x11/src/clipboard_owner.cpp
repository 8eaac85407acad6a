/*
 * Owns the X clipboard and answers other clients' requests for its text. Callers publish and read
 * back the text through take() and text_if_owner(), while a thread started by start() handles the
 * events on the same connection. The text and the ownership flag are shared under the mutex; the
 * table of running transfers belongs to the event thread alone. A short text goes out in one
 * property, a longer one in pieces, each sent when the requestor deletes the one before. The
 * destructor wakes the thread through a pipe and joins it before releasing what it uses.
 */
#include "clipboard_owner.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tervalo::platform::x11 {
namespace {

constexpr auto kTransferIdle = std::chrono::seconds(10);
// Bytes kept free in a request for what goes along with the piece itself.
constexpr std::size_t kRequestHeadroom = 1024;

}  // namespace

std::expected<std::unique_ptr<ClipboardOwner>, std::string> ClipboardOwner::start(const X11Options& options) {
  auto endpoint = open_selection_endpoint(options.display);
  if (!endpoint) {
    return std::unexpected(std::move(endpoint.error()));
  }
  // Every piece must fit in one request, whatever the server's limit.
  const std::size_t max_request = static_cast<std::size_t>(xcb_get_maximum_request_length(endpoint->c.get())) * 4;
  // The limit comes in units of four bytes: 65535 units are 262140 bytes, which leaves 261116 for
  // a piece, less than the default 262144. The floor of 1 matters because an empty piece means the
  // end of a transfer.
  const std::size_t chunk = std::max<std::size_t>(1, std::min(options.incr_chunk, max_request - kRequestHeadroom));
  int wake[2];
  if (pipe(wake) != 0) {
    return std::unexpected(std::string("no se puede crear el aviso del portapapeles"));
  }
  std::unique_ptr<ClipboardOwner> owner(new ClipboardOwner(std::move(*endpoint), chunk, wake[0], wake[1]));
  // Started only once the object is complete. The raw pointer stays valid because the destructor
  // joins the thread.
  owner->thread_ = std::thread([raw = owner.get()] { raw->run(); });
  return owner;
}

ClipboardOwner::ClipboardOwner(SelectionEndpoint endpoint, std::size_t chunk, int wake_read, int wake_write)
    : c_(std::move(endpoint.c)),
      window_(endpoint.window),
      atoms_(endpoint.atoms),
      chunk_(chunk),
      wake_read_(wake_read),
      wake_write_(wake_write) {}

ClipboardOwner::~ClipboardOwner() {
  // One byte makes the pipe readable, which ends the poll in run() at once instead of at its
  // timeout.
  const char stop = 1;
  (void)!write(wake_write_, &stop, 1);
  if (thread_.joinable()) {
    thread_.join();
  }
  if (!c_.broken()) {
    xcb_destroy_window(c_.get(), window_);
    xcb_flush(c_.get());
  }
  close(wake_read_);
  close(wake_write_);
}

std::expected<void, std::string> ClipboardOwner::take(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    // Stored before the claim, since a request may reach the event thread as soon as the server
    // names our window. A fresh string is made each time, so running transfers keep the old one.
    text_ = std::make_shared<const std::string>(text);
    owned_ = true;
  }
  xcb_set_selection_owner(c_.get(), window_, atoms_.clipboard, XCB_CURRENT_TIME);
  if (!server_names_us()) {
    std::lock_guard lock(mutex_);
    owned_ = false;
    return std::unexpected(c_.broken() ? c_.broken_text() : std::string("no se ha podido tomar el portapapeles"));
  }
  return {};
}

std::optional<std::string> ClipboardOwner::text_if_owner() {
  {
    std::lock_guard lock(mutex_);
    if (!owned_ || !text_) {
      return std::nullopt;
    }
  }
  // Asked without the mutex, so the event thread can go on serving requests during the round trip.
  if (!server_names_us()) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  return text_ ? std::optional<std::string>(*text_) : std::nullopt;
}

bool ClipboardOwner::server_names_us() {
  auto reply = await_reply<xcb_get_selection_owner_reply_t>(
      c_, xcb_get_selection_owner(c_.get(), atoms_.clipboard), xcb_get_selection_owner_reply, "GetSelectionOwner");
  // A failed query counts as not being the owner.
  return reply && (*reply)->owner == window_;
}

void ClipboardOwner::run() {
  pollfd fds[2] = {{xcb_get_file_descriptor(c_.get()), POLLIN, 0}, {wake_read_, POLLIN, 0}};
  for (;;) {
    // Drains the queue before sleeping: waiting for a reply on another thread can read events off
    // the socket, and poll would not report those. The one second timeout below bounds how long
    // such an event can wait.
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c_.get())) {
      XcbReply<xcb_generic_event_t> ev(raw);
      // The top bit only marks events sent by another client, so it is masked off.
      switch (ev->response_type & 0x7F) {
        case XCB_SELECTION_REQUEST:
          on_request(*reinterpret_cast<const xcb_selection_request_event_t*>(raw));
          break;
        case XCB_PROPERTY_NOTIFY:
          on_property(*reinterpret_cast<const xcb_property_notify_event_t*>(raw));
          break;
        case XCB_SELECTION_CLEAR:
          on_clear();
          break;
        default:
          break;  // errors of requests to vanished requestors, and anything else
      }
    }
    if (c_.broken()) {
      break;
    }
    xcb_flush(c_.get());
    fds[0].revents = fds[1].revents = 0;
    poll(fds, 2, 1000);
    if ((fds[1].revents & POLLIN) != 0) {
      break;
    }
    expire_transfers();
  }
  std::lock_guard lock(mutex_);
  owned_ = false;
}

// Answers each request with a notify event; a property of NONE in it tells the requestor that it
// was refused.
void ClipboardOwner::on_request(const xcb_selection_request_event_t& e) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = e.time;
  notify.requestor = e.requestor;
  notify.selection = e.selection;
  notify.target = e.target;
  // Old clients leave the property out and mean the target's name.
  notify.property = e.property != XCB_ATOM_NONE ? e.property : e.target;

  std::shared_ptr<const std::string> text;
  {
    std::lock_guard lock(mutex_);
    if (owned_) {
      text = text_;
    }
  }
  if (!text || e.selection != atoms_.clipboard) {
    notify.property = XCB_ATOM_NONE;
  } else if (e.target == atoms_.targets) {
    const xcb_atom_t offered[] = {atoms_.targets, atoms_.utf8};
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, e.requestor, notify.property, XCB_ATOM_ATOM, 32, 2, offered);
  } else if (e.target == atoms_.utf8 && text->size() <= chunk_) {
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, e.requestor, notify.property, atoms_.utf8, 8,
                        static_cast<std::uint32_t>(text->size()), text->data());
  } else if (e.target == atoms_.utf8) {
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Deletions must be watched before the INCR property is written, or the first one could be
    // missed and the transfer would never start.
    xcb_change_window_attributes(c_.get(), e.requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(text->size(), UINT32_MAX));
    xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, e.requestor, notify.property, atoms_.incr, 32, 1, &size);
    transfers_[{e.requestor, notify.property}] = Transfer{text, 0, std::chrono::steady_clock::now()};
  } else {
    notify.property = XCB_ATOM_NONE;
  }
  xcb_send_event(c_.get(), 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(c_.get());
}

// A deletion by the requestor asks for the next piece. With pieces of 262144 bytes, a text of
// 600000 goes out as 262144, 262144, 75712 and then an empty one.
void ClipboardOwner::on_property(const xcb_property_notify_event_t& e) {
  if (e.state != XCB_PROPERTY_DELETE) {
    return;
  }
  auto it = transfers_.find({e.window, e.atom});
  if (it == transfers_.end()) {
    return;
  }
  Transfer& t = it->second;
  const std::size_t n = std::min(chunk_, t.text->size() - t.offset);
  xcb_change_property(c_.get(), XCB_PROP_MODE_REPLACE, e.window, e.atom, atoms_.utf8, 8,
                      static_cast<std::uint32_t>(n), t.text->data() + t.offset);
  t.offset += n;
  t.last_step = std::chrono::steady_clock::now();
  if (n == 0) {
    // The empty piece ends the transfer.
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c_.get(), e.window, XCB_CW_EVENT_MASK, &none);
    transfers_.erase(it);
  }
  xcb_flush(c_.get());
}

void ClipboardOwner::on_clear() {
  // The event may tell of an earlier loss that a later take() has already made good, so the
  // server's present answer decides.
  const bool still_ours = server_names_us();
  std::lock_guard lock(mutex_);
  owned_ = owned_ && still_ours;
}

// Drops transfers whose requestor has stopped asking, which also lets go of the text they hold.
void ClipboardOwner::expire_transfers() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(transfers_, [&](const auto& entry) { return now - entry.second.last_step > kTransferIdle; });
}

}  // namespace tervalo::platform::x11
