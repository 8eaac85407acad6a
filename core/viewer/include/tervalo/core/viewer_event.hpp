#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tervalo/core/file_event.hpp"
#include "tervalo/proto/records.hpp"
#include "tervalo/rt/channel.hpp"

namespace tervalo::core {

namespace viewer_event {

// Approval mode: the code to compare with the person at the host while they decide.
struct Waiting {
  std::string sas;
};
struct Frame {
  proto::VideoFrame frame;
};
struct Clipboard {
  std::string text;
};
struct Chat {
  std::string text;
};
struct DirListing {
  std::uint32_t req = 0;
  std::string path;
  std::vector<proto::DirEntry> entries;
  std::optional<std::string> error;
};
struct File {
  FileEvent event;
};
// The last event of every session.
struct Closed {
  std::string reason;
};

}  // namespace viewer_event

// What one viewer session reports to the application, on one unbounded queue per connection.
using ViewerEvent = std::variant<viewer_event::Waiting, viewer_event::Frame, viewer_event::Clipboard,
                                 viewer_event::Chat, viewer_event::DirListing, viewer_event::File,
                                 viewer_event::Closed>;

using ViewerEventSender = rt::Sender<ViewerEvent>;
using ViewerEventReceiver = rt::Receiver<ViewerEvent>;

}  // namespace tervalo::core
