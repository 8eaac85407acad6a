/*
 * Gives templates a compile-time way to walk a message struct without naming its members. A Shape
 * specialisation holds a tuple of member pointers, which the codec unpacks with std::apply,
 * reading or writing `v.*member` for one entry after another, so tuple order is byte order. An
 * enumeration gets a list of names whose length limits the indexes accepted on reading. Wire bytes
 * therefore depend on three things: the order here, the type of each member and the order of
 * alternatives in a variant. The macros that build the specialisations are undefined again after
 * use, so files that include this header do not see them.
 */
#pragma once

// The one description of every record, message variant and enumeration: names and fields in wire
// order. The codec (message_codec.hpp) and the debug renderer (debug.cpp) are both driven by it.

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "tervalo/proto/handshake.hpp"
#include "tervalo/proto/input_event.hpp"
#include "tervalo/proto/records.hpp"
#include "tervalo/proto/server_link.hpp"
#include "tervalo/proto/session_msg.hpp"

namespace tervalo::proto::fields {

// M is the exact type of the member, and the codec chooses the encoding from it. Changing a member
// from uint32_t to int32_t in its struct turns a plain varint into a zigzag one, so the bytes
// change with no edit here.
template <class T, class M>
struct Field {
  // A view, so the characters must outlive the table; the macros below pass string literals. The
  // codec reads `member` alone, so a name has no effect on the encoded bytes.
  std::string_view name;
  M T::*member;
};

// Deduces T and M from the member pointer, so a shape can list fields without spelling out types.
// It is constexpr because the tuples it feeds are compile-time constants.
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member};
}

// Shape<T>: `name`, `fields` (a tuple of Field, in wire order), and `wraps` = true for a variant
// that carries one record or event, rendered as Name(Inner { ... }).
template <class T>
struct Shape;

// EnumNames<E>::names: the variant names in index order; their number bounds the decoder.
template <class E>
struct EnumNames;

// The requires expression tests whether the shape declares `wraps` at all. A shape made by
// TERVALO_SHAPE does not, and gives false here instead of a compile error.
template <class T>
constexpr bool wraps_one() {
  if constexpr (requires { Shape<T>::wraps; }) return Shape<T>::wraps;
  else return false;
}

// These traits match the plain type, so `const std::optional<X>` would count as not optional. The
// codec's templates take `const T&`, which deduces T without the const and keeps the match
// working.
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsVariant : std::false_type {};
template <class... T> struct IsVariant<std::variant<T...>> : std::true_type {};

// `S` exists so that F(x) inside the argument list can expand to `&S::x`. With no arguments after
// the name, make_tuple() yields an empty tuple, which is a valid shape whose value encodes to zero
// bytes. Use it inside this namespace, since it specialises a template declared here.
#define TERVALO_SHAPE(Type, Name, ...)                         \
  template <>                                                  \
  struct Shape<Type> {                                         \
    using S = Type;                                            \
    static constexpr std::string_view name = Name;             \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }
// The single field is called "0", like the position in a tuple. The wrapper adds no bytes of its
// own: the codec sees one field and writes the inner value directly.
#define TERVALO_WRAPPER(Type, Name, member)                                     \
  template <>                                                                   \
  struct Shape<Type> {                                                          \
    static constexpr std::string_view name = Name;                              \
    static constexpr auto fields = std::make_tuple(field("0", &Type::member));  \
    static constexpr bool wraps = true;                                         \
  }
// Builds the text and the pointer from one token, so a field's name cannot drift away from the
// member it reads. It works only where `S` is in scope, that is, as an argument of TERVALO_SHAPE.
#define F(member) field(#member, &S::member)

// Records.
TERVALO_SHAPE(Permissions, "Permissions", F(input), F(clipboard), F(files));
TERVALO_SHAPE(DisplayInfo, "DisplayInfo", F(index), F(name), F(x), F(y), F(width), F(height), F(scale), F(primary));
// A member that is itself a record is written in place through its own Shape, with no length or
// marker around it. Adding a field to a nested record therefore shifts every byte that follows it
// in the enclosing one.
TERVALO_SHAPE(HostInfo, "HostInfo", F(hostname), F(os), F(displays), F(current_display), F(permissions));
TERVALO_SHAPE(Tile, "Tile", F(x), F(y), F(w), F(h), F(jpeg));
TERVALO_SHAPE(VideoFrame, "VideoFrame", F(seq), F(display), F(width), F(height), F(keyframe), F(tiles));
TERVALO_SHAPE(DirEntry, "DirEntry", F(name), F(is_dir), F(size), F(modified));

// Input events.
TERVALO_SHAPE(input::MouseMove, "MouseMove", F(x), F(y));
TERVALO_SHAPE(input::MouseButton, "MouseButton", F(button), F(down));
TERVALO_SHAPE(input::Wheel, "Wheel", F(dx), F(dy));
TERVALO_SHAPE(input::Key, "Key", F(code), F(down));
TERVALO_SHAPE(input::Text, "Text", F(text));
// With an empty field list the codec's folds run over nothing. As a variant alternative, such a
// type is told apart by its index alone.
TERVALO_SHAPE(input::ReleaseAll, "ReleaseAll");
TERVALO_SHAPE(input::SecureAttention, "SecureAttention");

// Program to server.
TERVALO_SHAPE(client::Register, "Register", F(version), F(public_key), F(access_key), F(hostname), F(spare_text), F(os),
              F(app_version));
TERVALO_SHAPE(client::Proof, "Proof", F(signature));
TERVALO_SHAPE(client::Ping, "Ping");
TERVALO_SHAPE(client::Connect, "Connect", F(version), F(target), F(access_key));
TERVALO_SHAPE(client::Join, "Join", F(token));
TERVALO_SHAPE(client::RequestUpdate, "RequestUpdate", F(kind));

// Server to program.
TERVALO_SHAPE(server::Challenge, "Challenge", F(nonce));
TERVALO_SHAPE(server::Registered, "Registered", F(id));
TERVALO_SHAPE(server::Pong, "Pong");
TERVALO_SHAPE(server::Incoming, "Incoming", F(token), F(from));
TERVALO_SHAPE(server::Paired, "Paired");
TERVALO_SHAPE(server::Error, "Error", F(code), F(message));
TERVALO_SHAPE(server::LatestBuild, "LatestBuild", F(service), F(app));
TERVALO_SHAPE(server::UpdateChunk, "UpdateChunk", F(data));
TERVALO_SHAPE(server::UpdateEnd, "UpdateEnd", F(sha256), F(signature));
TERVALO_SHAPE(server::UpdateUnavailable, "UpdateUnavailable");

// Handshake.
TERVALO_SHAPE(handshake::ClientHello, "ClientHello", F(version), F(auth), F(viewer_name), F(spake));
TERVALO_SHAPE(handshake::HostHello, "HostHello", F(version), F(spake));
TERVALO_SHAPE(handshake::Confirm, "Confirm", F(mac));
TERVALO_SHAPE(handshake::AuthFailed, "AuthFailed", F(reason));

// Session.
TERVALO_SHAPE(session::Accepted, "Accepted");
TERVALO_SHAPE(session::Rejected, "Rejected");
// A different C++ type from the HostInfo record above, although both shapes carry the same name
// string. Specialisations are chosen by type, so the two do not collide.
TERVALO_WRAPPER(session::HostInfo, "HostInfo", info);
TERVALO_WRAPPER(session::Frame, "Frame", frame);
TERVALO_SHAPE(session::FrameAck, "FrameAck", F(seq));
TERVALO_SHAPE(session::SelectDisplay, "SelectDisplay", F(index));
TERVALO_SHAPE(session::SetQuality, "SetQuality", F(fps), F(jpeg_quality));
TERVALO_SHAPE(session::RequestKeyframe, "RequestKeyframe");
TERVALO_WRAPPER(session::Input, "Input", event);
TERVALO_SHAPE(session::Clipboard, "Clipboard", F(text));
TERVALO_SHAPE(session::Chat, "Chat", F(text));
TERVALO_SHAPE(session::ListDir, "ListDir", F(req), F(path));
TERVALO_SHAPE(session::DirListing, "DirListing", F(req), F(path), F(entries), F(error));
TERVALO_SHAPE(session::FileRequest, "FileRequest", F(id), F(path));
TERVALO_SHAPE(session::FileOffer, "FileOffer", F(id), F(name), F(size));
TERVALO_SHAPE(session::FileAccept, "FileAccept", F(id));
TERVALO_SHAPE(session::FileReject, "FileReject", F(id), F(reason));
TERVALO_SHAPE(session::FileChunk, "FileChunk", F(id), F(offset), F(data));
TERVALO_SHAPE(session::FileDone, "FileDone", F(id), F(sha256));
TERVALO_SHAPE(session::FileCancel, "FileCancel", F(id));
TERVALO_SHAPE(session::ClipPasteBegin, "ClipPasteBegin", F(token));
TERVALO_SHAPE(session::ClipPasteFile, "ClipPasteFile", F(token), F(id), F(name), F(size));
TERVALO_SHAPE(session::ClipPasteCommit, "ClipPasteCommit", F(token));
// Unlike client::Ping, which is empty, this one carries a value, and the session Pong below has a
// field of the same name.
TERVALO_SHAPE(session::Ping, "Ping", F(t));
TERVALO_SHAPE(session::Pong, "Pong", F(t));
TERVALO_SHAPE(session::Bye, "Bye", F(reason));

#undef F
#undef TERVALO_WRAPPER
#undef TERVALO_SHAPE

// to_array counts the literals, so the accepted range follows from the list. Enumerators must run
// from 0 without gaps, in the order of the names, because the codec casts straight between value
// and index. The writer does not consult this list: an enumerator added without a name here can
// still be written, but readers refuse it as an unknown variant.
#define TERVALO_ENUM(Type, ...)                                           \
  template <>                                                             \
  struct EnumNames<Type> {                                                \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

// Five names, so indexes 0 to 4 are accepted and 5 is refused.
TERVALO_ENUM(MouseButtonKind, "Left", "Right", "Middle", "Back", "Forward");
TERVALO_ENUM(AuthKind, "OneTimePassword", "PermanentPassword", "Approval");
TERVALO_ENUM(AuthFailReason, "WrongPassword", "Locked", "NotAllowed", "BadVersion");
// Indexes belong to their own enumeration: "BadVersion" is 0 here but 3 in AuthFailReason above.
// Insert new names at the end, or later codes change their meaning on the wire.
TERVALO_ENUM(ServerErrorCode, "BadVersion", "Unauthorized", "BadProof", "IdInUse", "Offline", "Timeout", "RateLimited",
             "Protocol", "Busy");

#undef TERVALO_ENUM

}  // namespace tervalo::proto::fields
