/*
 * Fetches the clipboard by having its owner write the answer into a property on the reader's own
 * window, then reading and deleting that property. A transfer starts in read; take_property
 * collects the value in chunks, and when its type is INCR, read_incr repeats that for each piece.
 * A refusal, a timeout, an oversized answer and a lost server all end as an empty optional. The
 * reads share one property, so two must not overlap on the same reader.
 */
#include "selection_reader.hpp"

#include <algorithm>

namespace tervalo::platform::x11 {
namespace {

constexpr std::uint32_t kReadUnits = 256 * 1024;  // 1 MiB of 4-byte units per GetProperty

}  // namespace

std::expected<SelectionReader, std::string> SelectionReader::open(const X11Options& options) {
  auto endpoint = open_selection_endpoint(options.display);
  if (!endpoint) {
    return std::unexpected(std::move(endpoint.error()));
  }
  return SelectionReader(std::move(*endpoint));
}

std::optional<std::string> SelectionReader::read(xcb_atom_t target, const X11Options& options) {
  // Removes what an abandoned transfer may have left, so old data cannot pass for the new answer.
  xcb_delete_property(c_.get(), window_, atoms_.property);
  xcb_convert_selection(c_.get(), window_, atoms_.clipboard, target, atoms_.property, XCB_CURRENT_TIME);
  auto ev = wait_for_event(c_, std::chrono::steady_clock::now() + options.clipboard_wait,
                           [&](const xcb_generic_event_t& e) {
                             // The top bit marks events sent by another client, which is how
                             // owners deliver SelectionNotify, so it is masked off before
                             // comparing.
                             if ((e.response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
                             const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
                             return n.requestor == window_ && n.selection == atoms_.clipboard && n.target == target;
                           });
  // A notification without a property means that the conversion was refused or that nobody owns
  // the selection.
  if (!ev || reinterpret_cast<const xcb_selection_notify_event_t*>(ev.get())->property == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  auto first = take_property(options.max_clipboard_bytes);
  if (!first) {
    return std::nullopt;
  }
  if (first->type == atoms_.incr) {
    return read_incr(options);
  }
  return std::move(first->data);
}

std::optional<SelectionReader::Property> SelectionReader::take_property(std::size_t limit) {
  Property p;
  std::uint32_t offset = 0;
  for (;;) {
    auto reply = await_reply<xcb_get_property_reply_t>(
        c_, xcb_get_property(c_.get(), 0, window_, atoms_.property, XCB_GET_PROPERTY_TYPE_ANY, offset, kReadUnits),
        xcb_get_property_reply, "GetProperty");
    if (!reply) {
      return std::nullopt;
    }
    const auto bytes = static_cast<std::size_t>(xcb_get_property_value_length(reply->get()));  // in bytes
    // Checked before appending, so the collected data never exceeds the limit.
    if (p.data.size() + bytes > limit) {
      xcb_delete_property(c_.get(), window_, atoms_.property);
      return std::nullopt;
    }
    p.type = (*reply)->type;
    p.data.append(static_cast<const char*>(xcb_get_property_value(reply->get())), bytes);
    if ((*reply)->bytes_after == 0 || bytes == 0) {
      break;
    }
    // Offsets count 4-byte units: a full chunk of 1048576 bytes moves the offset by 262144.
    offset += static_cast<std::uint32_t>(bytes / 4);
  }
  // Deleted only once the whole value is read. In an incremental transfer this asks the owner for
  // the next piece, so it is flushed at once.
  xcb_delete_property(c_.get(), window_, atoms_.property);
  xcb_flush(c_.get());
  return p;
}

std::optional<std::string> SelectionReader::read_incr(const X11Options& options) {
  // Deleting the INCR property (done when it was read) asks for the first piece; each piece read
  // and deleted asks for the next; an empty piece ends the text.
  std::string text;
  const auto give_up = std::chrono::steady_clock::now() + options.clipboard_total_wait;
  for (;;) {
    // Each piece may take clipboard_wait, but never beyond the deadline for the whole transfer.
    auto ev = wait_for_event(c_, std::min(give_up, std::chrono::steady_clock::now() + options.clipboard_wait),
                             [&](const xcb_generic_event_t& e) {
                               if ((e.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                               const auto& n = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                               // Our own deletions raise PropertyNotify too; the state test skips
                               // them.
                               return n.window == window_ && n.atom == atoms_.property &&
                                      n.state == XCB_PROPERTY_NEW_VALUE;
                             });
    if (!ev) {
      return std::nullopt;
    }
    // A piece gets only the room that is left: with a limit of 10 and 7 bytes held, a piece of 4
    // ends the read. The text never exceeds the limit, so the subtraction cannot wrap.
    auto piece = take_property(options.max_clipboard_bytes - text.size());
    if (!piece) {
      return std::nullopt;
    }
    if (piece->data.empty()) {
      return text;
    }
    text += piece->data;
  }
}

}  // namespace tervalo::platform::x11
