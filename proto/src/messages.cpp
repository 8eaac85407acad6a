/*
 * Encodes messages to bytes and decodes them again by recursing over their types. Three templates,
 * put, len and get, branch on the type in the same way and must stay in step: put writes a value,
 * len computes the size put will produce, and get reads the value back. Structs are taken apart
 * through their Shape, down to the scalars that Writer and Reader handle. Encoding cannot report
 * failure, while decoding stops at the first error and passes it up through every level. The
 * public functions at the end are instantiations of these templates for the top-level variants.
 */
#include "tervalo/proto/messages.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "message_fields.hpp"
#include "tervalo/proto/codec.hpp"

namespace tervalo::proto {

namespace {

using namespace fields;

using Status = std::expected<void, CodecError>;

// The branch order matters: Bytes is tested before IsVector, so a byte string goes out as one
// block instead of element by element. A type that matches no branch lands in the last one and
// needs a Shape.
template <class T>
void put(Writer& w, const T& v) {
  // Exact type tests rather than is_integral: a width with no encoding, such as uint16_t, fails to
  // compile for lack of a Shape instead of being silently converted.
  if constexpr (std::is_same_v<T, bool>) w.boolean(v);
  else if constexpr (std::is_same_v<T, std::uint8_t>) w.u8(v);
  else if constexpr (std::is_same_v<T, std::uint32_t>) w.u32(v);
  else if constexpr (std::is_same_v<T, std::uint64_t>) w.u64(v);
  else if constexpr (std::is_same_v<T, std::int32_t>) w.i32(v);
  else if constexpr (std::is_same_v<T, std::int64_t>) w.i64(v);
  else if constexpr (std::is_same_v<T, float>) w.f32(v);
  else if constexpr (std::is_same_v<T, std::string>) w.text(v);
  else if constexpr (std::is_same_v<T, Bytes>) w.bytes(v);
  else if constexpr (std::is_enum_v<T>) w.enumeration(static_cast<std::uint32_t>(v));
  else if constexpr (IsOptional<T>::value) w.optional(v, [&](const auto& x) { put(w, x); });
  else if constexpr (IsVector<T>::value) w.list(v, [&](const auto& x) { put(w, x); });
  else if constexpr (IsVariant<T>::value) {
    // The position in the variant's type list is the tag on the wire. Inserting an alternative in
    // the middle renumbers the ones after it, so peers built with the old list would misread them.
    w.enumeration(static_cast<std::uint32_t>(v.index()));
    std::visit([&](const auto& alt) { put(w, alt); }, v);
  } else {
    // A comma fold evaluates left to right, which is what makes tuple order the byte order. For an
    // empty tuple it does nothing.
    std::apply([&](const auto&... f) { (put(w, v.*(f.member)), ...); }, Shape<T>::fields);
  }
}

// The encoded size, from the same description, so that a buffer is allocated once.
template <class T>
std::size_t len(const T& v) {
  // Must mirror put branch by branch. For encode a wrong size would merely cost a reallocation,
  // but encoded_session_msg_len hands this number to callers as the real length. Example: the text
  // "hé" is 3 bytes of UTF-8, so varint_len(3) + 3 = 4.
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint8_t>) return 1;
  else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) return varint_len(v);
  else if constexpr (std::is_same_v<T, std::int32_t>) return varint_len(zigzag32(v));
  else if constexpr (std::is_same_v<T, std::int64_t>) return varint_len(zigzag64(v));
  else if constexpr (std::is_same_v<T, float>) return 4;
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) return varint_len(v.size()) + v.size();
  else if constexpr (std::is_enum_v<T>) return varint_len(static_cast<std::uint32_t>(v));
  else if constexpr (IsOptional<T>::value) return 1 + (v ? len(*v) : 0);
  else if constexpr (IsVector<T>::value) {
    // The element count comes first, then the elements. The int32 list {-1, 1} gives 1 + 1 + 1 = 3
    // bytes.
    std::size_t n = varint_len(v.size());
    for (const auto& item : v) n += len(item);
    return n;
  } else if constexpr (IsVariant<T>::value) {
    return varint_len(v.index()) + std::visit([](const auto& alt) { return len(alt); }, v);
  } else {
    // Starting from size_t{0} gives a message without fields the length 0 and keeps the sum in
    // size_t.
    return std::apply([&](const auto&... f) { return (std::size_t{0} + ... + len(v.*(f.member))); }, Shape<T>::fields);
  }
}

// Declared ahead because get_value and get call each other.
template <class T>
Status get(Reader& r, T& out);

// Moves a successful read into `out`.
template <class T, class E>
Status store(std::expected<E, CodecError> read, T& out) {
  // On failure `out` keeps the value it had.
  if (!read) return std::unexpected(read.error());
  out = std::move(*read);
  return {};
}

// T must be default-constructible, since its fields are filled in afterwards. When a field fails,
// the half-filled value is dropped here and the caller receives just the error.
template <class T>
std::expected<T, CodecError> get_value(Reader& r) {
  T value{};
  if (auto s = get(r, value); !s) return std::unexpected(s.error());
  return value;
}

template <class V, std::size_t I>
Status get_alternative(Reader& r, V& out) {
  auto alt = get_value<std::variant_alternative_t<I, V>>(r);
  if (!alt) return std::unexpected(alt.error());
  out.template emplace<I>(std::move(*alt));
  return {};
}

// `index` has been checked against the number of alternatives.
template <class V, std::size_t... I>
Status get_variant(Reader& r, V& out, std::size_t index, std::index_sequence<I...>) {
  // Turns a run-time index into a compile-time type. With three alternatives the table holds
  // get_alternative for I = 0, 1 and 2, and index 1 calls the one that builds the second type.
  static constexpr Status (*table[])(Reader&, V&) = {&get_alternative<V, I>...};
  return table[index](r, out);
}

// The inverse of put: a type added there needs the matching branch here, in the same relative
// order.
template <class T>
Status get(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, bool>) return store(r.boolean(), out);
  else if constexpr (std::is_same_v<T, std::uint8_t>) return store(r.u8(), out);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return store(r.u32(), out);
  else if constexpr (std::is_same_v<T, std::uint64_t>) return store(r.u64(), out);
  else if constexpr (std::is_same_v<T, std::int32_t>) return store(r.i32(), out);
  else if constexpr (std::is_same_v<T, std::int64_t>) return store(r.i64(), out);
  else if constexpr (std::is_same_v<T, float>) return store(r.f32(), out);
  else if constexpr (std::is_same_v<T, std::string>) return store(r.text(), out);
  else if constexpr (std::is_same_v<T, Bytes>) return store(r.bytes(), out);
  else if constexpr (std::is_enum_v<T>) {
    // The bound comes from the name list: AuthKind has three names, so 0 to 2 pass and 3 gives
    // UnknownVariant. This check is what makes the cast below yield a named enumerator.
    auto index = r.enumeration(static_cast<std::uint32_t>(EnumNames<T>::names.size()));
    if (!index) return std::unexpected(index.error());
    out = static_cast<T>(*index);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    return store(r.optional<V>([&] { return get_value<V>(r); }), out);
  } else if constexpr (IsVector<T>::value) {
    using V = typename T::value_type;
    return store(r.list<V>([&] { return get_value<V>(r); }), out);
  } else if constexpr (IsVariant<T>::value) {
    // This bound protects the unchecked table lookup in get_variant.
    auto index = r.enumeration(static_cast<std::uint32_t>(std::variant_size_v<T>));
    if (!index) return std::unexpected(index.error());
    return get_variant(r, out, *index, std::make_index_sequence<std::variant_size_v<T>>{});
  } else {
    // Starts out as success, which is the result for a message with no fields, where the fold
    // below assigns nothing.
    Status status;
    // The && fold stops at the first failure. Reading on would interpret bytes from a position
    // that no longer matches a field, and would overwrite the first error.
    std::apply([&](const auto&... f) { (void)((status = get(r, out.*(f.member))) && ...); }, Shape<T>::fields);
    return status;
  }
}

template <class T>
Bytes encode(const T& value) {
  Bytes out;
  // Measuring walks the message once more, in exchange for a single allocation.
  out.reserve(len(value));
  Writer w(out);
  put(w, value);
  return out;
}

template <class T>
std::expected<T, CodecError> decode(std::span<const std::uint8_t> payload) {
  Reader r(payload);
  return get_value<T>(r);
}

}  // namespace

Bytes encode_client_msg(const ClientMsg& msg) { return encode(msg); }
std::expected<ClientMsg, CodecError> decode_client_msg(std::span<const std::uint8_t> payload) {
  return decode<ClientMsg>(payload);
}

Bytes encode_server_msg(const ServerMsg& msg) { return encode(msg); }
std::expected<ServerMsg, CodecError> decode_server_msg(std::span<const std::uint8_t> payload) {
  return decode<ServerMsg>(payload);
}

Bytes encode_session_msg(const SessionMsg& msg) { return encode(msg); }
// Appends after whatever `out` already holds. reserve takes a total capacity, hence out.size() in
// the sum: 5 bytes present and a 20-byte message ask for 25.
void encode_session_msg_to(const SessionMsg& msg, Bytes& out) {
  out.reserve(out.size() + len(msg));  // keeps a larger reservation of the caller's
  Writer w(out);
  put(w, msg);
}
// Together the two outputs form the full encoding. The `at` of an entry counts in that full
// encoding, not in `rest`, so SecureWriter::send subtracts the lengths left out so far: after 100
// bytes left out at 10, an entry at 115 belongs at position 15 of `rest`.
void encode_session_msg_leaving_out(const SessionMsg& msg, Bytes& rest, std::vector<LeftOutBytes>& left_out) {
  rest.clear();
  left_out.clear();
  Writer w(rest, left_out);
  put(w, msg);
}
// Gives the size encode_session_msg would produce, without building the bytes.
std::size_t encoded_session_msg_len(const SessionMsg& msg) { return len(msg); }
std::expected<SessionMsg, CodecError> decode_session_msg(std::span<const std::uint8_t> payload) {
  return decode<SessionMsg>(payload);
}

Bytes encode_handshake(const Handshake& msg) { return encode(msg); }
std::expected<Handshake, CodecError> decode_handshake(std::span<const std::uint8_t> payload) {
  return decode<Handshake>(payload);
}

Bytes encode_input_event(const InputEvent& event) { return encode(event); }
std::expected<InputEvent, CodecError> decode_input_event(std::span<const std::uint8_t> payload) {
  return decode<InputEvent>(payload);
}

}  // namespace tervalo::proto
