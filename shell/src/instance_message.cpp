/*
 * Turns a working directory and arguments into one length-prefixed message and back. The message
 * is a u32 body length, a u32 text count and then the texts, each behind its own u32 length, with
 * the working directory first. A receiver passes the first four bytes to later_start_body_length
 * and the body without them to decode_later_start.
 */
#include "tervalo/shell/instance_message.hpp"


namespace tervalo::shell {

namespace {

// Lowest byte first on any machine: 258 is written as 02 01 00 00.
void put_u32(std::vector<std::byte>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::byte>((v >> shift) & 0xff));
}

// Reads four bytes unchecked, so callers make sure that they are there.
std::uint32_t get_u32(std::span<const std::byte> in) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(in[i]) << (8 * i);
  return v;
}

void put_text(std::vector<std::byte>& out, const std::string& text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
  out.insert(out.end(), bytes, bytes + text.size());
}

// Reads a u32-prefixed text from the front of `in`, advancing it.
std::optional<std::string> take_text(std::span<const std::byte>& in) {
  if (in.size() < 4) return std::nullopt;
  const std::size_t length = get_u32(in);
  in = in.subspan(4);
  // Compared with what is left after the prefix. On failure the prefix is already consumed, so the
  // caller must give up on the input.
  if (length > in.size()) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(in.data()), length);
  in = in.subspan(length);
  return text;
}

}  // namespace

std::optional<std::vector<std::byte>> encode_later_start(const LaterStart& start) {
  // The 8 covers the text count and the directory's length prefix. Directory "/a" with one
  // argument "x" gives 8 + 2 + 4 + 1 = 15.
  std::size_t body = 8 + start.working_directory.size();
  for (const auto& a : start.arguments) body += 4 + a.size();
  if (body > max_later_start_body) return std::nullopt;
  std::vector<std::byte> out;
  out.reserve(4 + body);
  put_u32(out, static_cast<std::uint32_t>(body));
  // Counts the working directory too, so it is at least 1; the decoder refuses 0.
  put_u32(out, static_cast<std::uint32_t>(1 + start.arguments.size()));
  put_text(out, start.working_directory);
  for (const auto& a : start.arguments) put_text(out, a);
  return out;
}

std::optional<std::size_t> later_start_body_length(std::span<const std::byte, 4> header) {
  const std::size_t length = get_u32(header);
  if (length > max_later_start_body) return std::nullopt;
  return length;
}

std::optional<LaterStart> decode_later_start(std::span<const std::byte> body) {
  if (body.size() < 4) return std::nullopt;
  const std::size_t count = get_u32(body);
  body = body.subspan(4);
  // Each text takes at least its 4-byte length, so a larger count cannot be honest.
  if (count == 0 || count > body.size() / 4) return std::nullopt;
  LaterStart start;
  auto cwd = take_text(body);
  if (!cwd) return std::nullopt;
  start.working_directory = std::move(*cwd);
  // The check on count keeps this reservation within a quarter of the bytes received.
  start.arguments.reserve(count - 1);
  for (std::size_t i = 1; i < count; ++i) {
    auto argument = take_text(body);
    if (!argument) return std::nullopt;
    start.arguments.push_back(std::move(*argument));
  }
  // Leftover bytes mean that the count and the body disagree.
  if (!body.empty()) return std::nullopt;
  return start;
}

}  // namespace tervalo::shell
