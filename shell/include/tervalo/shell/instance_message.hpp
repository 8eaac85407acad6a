#pragma once

// What a later start of the program hands to the running one, and its bytes on the socket:
// a little-endian u32 body length, then the body: a u32 count of texts and each text as a u32
// length and its bytes; the first text is the working directory, the rest the arguments.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervalo::shell {

struct LaterStart {
  std::vector<std::string> arguments;  // the program path first, as it was started
  std::string working_directory;
  bool operator==(const LaterStart&) const = default;
};

// Far above any real command line (the kernel caps it near 2 MiB of arguments and environment
// together; ours carry a few paths), and the most a peer can make the running instance hold.
inline constexpr std::size_t max_later_start_body = 256 * 1024;

// Header and body; nullopt when the body would exceed max_later_start_body.
std::optional<std::vector<std::byte>> encode_later_start(const LaterStart& start);

// The body length a header announces, or nullopt when it is over the bound.
std::optional<std::size_t> later_start_body_length(std::span<const std::byte, 4> header);

// nullopt for any body that is not exactly one well-formed message.
std::optional<LaterStart> decode_later_start(std::span<const std::byte> body);

}  // namespace tervalo::shell
