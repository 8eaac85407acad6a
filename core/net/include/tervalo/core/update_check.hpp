#pragma once

// Checking and storing a downloaded self-update installer, without any shared state: the pieces
// that verify_update (update.hpp) runs in order.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tervalo/proto/bytes.hpp"

namespace tervalo::core {

using ByteView = std::span<const std::uint8_t>;

// Why an installer was refused, in the order of the checks.
enum class UpdateRefusal : std::uint8_t { Integrity, NoKey, BadKey, SignatureFormat, BadSignature };

// The WARN line of a refusal.
std::string_view update_refusal_text(UpdateRefusal refusal);

// The build-time key text: 64 hex digits, either case. Empty, odd-length or non-hex text gives no
// bytes; any other text gives its bytes whatever their number (only 32 count as a key).
proto::Bytes decode_update_public_key(std::string_view hex);

// Digest, key and signature checks; the signed message is the installer's SHA-256 digest.
std::expected<void, UpdateRefusal> check_update(ByteView installer, ByteView sha256, ByteView signature,
                                                ByteView public_key);

// Where installers are kept unless the caller says otherwise: a folder of this user's alone under
// the runtime folder (XDG_RUNTIME_DIR), else under the cache folder.
std::filesystem::path default_update_folder();

// The installer's file name for the application or for the companion service.
std::string_view update_file_name(bool is_app);

// Writes the installer as folder/file_name. The folder is made private (0700, owned by this user,
// not a link); the bytes go to an exclusively created temporary file beside the final name, which
// then replaces any earlier installer in one rename. Error: the I/O error's text.
std::expected<std::filesystem::path, std::string> store_update(const std::filesystem::path& folder,
                                                               std::string_view file_name, ByteView installer);

}  // namespace tervalo::core
