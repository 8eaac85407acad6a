/*
 * Defines the messages of an established session as one variant of small structs, some wrapping a
 * record or an input event and others holding their fields directly. A message is turned into
 * bytes by encode_session_msg or its siblings and comes back from decode_session_msg. Related
 * messages are separate alternatives tied only by numbers such as req, id and token, and nothing
 * here checks that these match.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tervalo/proto/bytes.hpp"
#include "tervalo/proto/input_event.hpp"
#include "tervalo/proto/records.hpp"

namespace tervalo::proto {

namespace session {

// clang-format off
struct Accepted { bool operator==(const Accepted&) const = default; };
struct Rejected { bool operator==(const Rejected&) const = default; };
// The proto:: prefix is needed: inside this struct, plain HostInfo names the struct itself, which
// cannot hold a member of its own incomplete type.
struct HostInfo { proto::HostInfo info; bool operator==(const HostInfo&) const = default; };
struct Frame { VideoFrame frame; bool operator==(const Frame&) const = default; };
struct FrameAck { std::uint64_t seq = 0; bool operator==(const FrameAck&) const = default; };
struct SelectDisplay { std::uint8_t index = 0; bool operator==(const SelectDisplay&) const = default; };
struct SetQuality { std::uint8_t fps = 0; std::uint8_t jpeg_quality = 0; bool operator==(const SetQuality&) const = default; };
struct RequestKeyframe { bool operator==(const RequestKeyframe&) const = default; };
// InputEvent is a variant inside the variant, so the event has its own index besides this
// message's 8.
struct Input { InputEvent event; bool operator==(const Input&) const = default; };
struct Clipboard { std::string text; bool operator==(const Clipboard&) const = default; };
struct Chat { std::string text; bool operator==(const Chat&) const = default; };
struct ListDir { std::uint32_t req = 0; std::string path; bool operator==(const ListDir&) const = default; };
// An empty entries list does not by itself mean failure; error is a separate optional, so an empty
// folder and a failed listing can be told apart.
struct DirListing {
  std::uint32_t req = 0;
  std::string path;
  std::vector<DirEntry> entries;
  std::optional<std::string> error;
  bool operator==(const DirListing&) const = default;
};
struct FileRequest { std::uint32_t id = 0; std::string path; bool operator==(const FileRequest&) const = default; };
struct FileOffer { std::uint32_t id = 0; std::string name; std::uint64_t size = 0; bool operator==(const FileOffer&) const = default; };
struct FileAccept { std::uint32_t id = 0; bool operator==(const FileAccept&) const = default; };
struct FileReject { std::uint32_t id = 0; std::string reason; bool operator==(const FileReject&) const = default; };
// The 64-bit offset matches the width of FileOffer's size, so it can point past the 4 GiB that 32
// bits would reach.
struct FileChunk { std::uint32_t id = 0; std::uint64_t offset = 0; Bytes data; bool operator==(const FileChunk&) const = default; };
struct FileDone { std::uint32_t id = 0; Bytes sha256; bool operator==(const FileDone&) const = default; };
struct FileCancel { std::uint32_t id = 0; bool operator==(const FileCancel&) const = default; };
struct ClipPasteBegin { std::uint32_t token = 0; bool operator==(const ClipPasteBegin&) const = default; };
struct ClipPasteFile {
  std::uint32_t token = 0;
  std::uint32_t id = 0;
  std::string name;
  std::uint64_t size = 0;
  bool operator==(const ClipPasteFile&) const = default;
};
struct ClipPasteCommit { std::uint32_t token = 0; bool operator==(const ClipPasteCommit&) const = default; };
// Ping and Pong have the same shape but are distinct types, so the variant can be built from
// either without naming an index.
struct Ping { std::uint64_t t = 0; bool operator==(const Ping&) const = default; };
struct Pong { std::uint64_t t = 0; bool operator==(const Pong&) const = default; };
// Being last, it has index 25; a new message placed before it would shift its tag.
struct Bye { std::string reason; bool operator==(const Bye&) const = default; };
// clang-format on

}  // namespace session

// The variant index is the wire tag (0..25).
using SessionMsg =
    std::variant<session::Accepted, session::Rejected, session::HostInfo, session::Frame, session::FrameAck,
                 session::SelectDisplay, session::SetQuality, session::RequestKeyframe, session::Input,
                 session::Clipboard, session::Chat, session::ListDir, session::DirListing, session::FileRequest,
                 session::FileOffer, session::FileAccept, session::FileReject, session::FileChunk, session::FileDone,
                 session::FileCancel, session::ClipPasteBegin, session::ClipPasteFile, session::ClipPasteCommit,
                 session::Ping, session::Pong, session::Bye>;

}  // namespace tervalo::proto
