/*
 * Keeps a device's Ed25519 seed in a private file and computes the numeric id, registration
 * signature and password verifier that go with it. load_or_create_identity reads the file and,
 * only when it is absent, makes the folders and stores a fresh random seed; a file that is present
 * but unusable is an error and is not replaced. Just the seed is stored, since identity_from_seed
 * recomputes the public key. Local buffers that held seed bytes are wiped before returning, and
 * Identity wipes its own copy when destroyed.
 */
#include "tervalo/proto/identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "tervalo/proto/deployment_constants.hpp"
#include "tervalo/proto/file_io.hpp"
#include "tervalo/proto/hex.hpp"

namespace tervalo::proto {

namespace fs = std::filesystem;

namespace {

std::string io_error(std::string_view what, const fs::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::error_code(err, std::system_category()).message());
}

std::string damaged(const fs::path& path) {
  return fmt::format("el archivo de identidad {} está dañado", path.string());
}

// nullopt when the file does not exist. Reads at most one byte more than a key, so a huge file costs
// nothing.
std::expected<std::optional<Identity>, std::string> read_identity_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only ENOENT counts as absent. Any other failure, such as EACCES, must stay an error, or the
    // caller would go on to create a new identity.
    if (errno == ENOENT) return std::optional<Identity>{};
    return std::unexpected(io_error("no se pudo abrir", path, errno));
  }
  // The slot beyond the seed tells a longer file from an exact one: a 4096-byte file fills all 33
  // and leaves len at 33, while a good file stops at 32 on a zero-length read.
  std::array<std::uint8_t, 33> buf;
  std::size_t len = 0;
  while (len < buf.size()) {
    const ssize_t n = ::read(fd.get(), buf.data() + len, buf.size() - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because the wipe may change errno.
      const int err = errno;
      crypto::wipe(buf);
      return std::unexpected(io_error("no se pudo leer", path, err));
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  if (len != 32) {
    crypto::wipe(buf);
    return std::unexpected(damaged(path));
  }
  crypto::Key32 seed;
  std::copy(buf.begin(), buf.begin() + 32, seed.begin());
  crypto::wipe(buf);
  Identity identity = identity_from_seed(seed);
  crypto::wipe(seed);
  return identity;
}

// Creates every missing folder of `dir` for the user alone; existing folders keep their mode.
std::expected<void, std::string> make_private_folders(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    // mkdir also gives EEXIST for a plain file or a dangling link, so the stat below has to
    // confirm that the whole path really leads to a folder.
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected(io_error("no se pudo crear la carpeta", partial, errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(io_error("no se pudo crear la carpeta", dir, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(io_error("no se pudo crear la carpeta", dir, ENOTDIR));
  return {};
}

// The new key is stored so that identity.key is never replaced and, where the file system allows,
// never seen half-written. nullopt when another process created it meanwhile.
std::expected<std::optional<Identity>, std::string> create_identity_file(const fs::path& folder,
                                                                         const fs::path& path) {
  if (auto made = make_private_folders(folder); !made) return std::unexpected(made.error());
  crypto::Key32 seed;
  crypto::random_bytes(seed);
  const std::error_code stored = store_new_file(path, seed);
  if (stored) {
    crypto::wipe(seed);
    // Losing the race is not a failure: the empty result sends the caller back to read the
    // winner's key, and this seed is dropped.
    if (stored.value() == EEXIST) return std::optional<Identity>{};
    return std::unexpected(io_error("no se pudo guardar", path, stored.value()));
  }
  Identity identity = identity_from_seed(seed);
  crypto::wipe(seed);
  return identity;
}

}  // namespace

Identity::~Identity() { crypto::wipe(seed); }

Identity identity_from_seed(const crypto::Key32& seed) {
  Identity identity;
  identity.seed = seed;
  identity.public_key = crypto::ed25519_public_key(seed);
  return identity;
}

std::expected<Identity, std::string> load_or_create_identity(const fs::path& folder) {
  const fs::path path = folder / IDENTITY_FILE_NAME;
  // The second round only runs when another process created the file between our read and our store.
  for (int round = 0; round < 2; ++round) {
    auto existing = read_identity_file(path);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return std::move(**existing);
    auto created = create_identity_file(folder, path);
    if (!created) return std::unexpected(created.error());
    if (*created) return std::move(**created);
  }
  return std::unexpected(fmt::format("no se pudo guardar {}: el archivo cambió mientras se creaba", path.string()));
}

std::uint64_t device_id(const crypto::Key32& public_key) {
  constexpr std::string_view label = deployment::DEVICE_ID_LABEL;
  std::array<std::uint8_t, label.size() + 32> input;
  std::copy(label.begin(), label.end(), input.begin());
  std::copy(public_key.begin(), public_key.end(), input.begin() + label.size());
  const crypto::Digest h = crypto::sha256(input);
  std::uint64_t n = 0;
  // Takes the first eight digest bytes as a big-endian number, so the id does not depend on the
  // machine's byte order: six zero bytes, then 01 02, give 258.
  for (std::size_t i = 0; i < 8; ++i) n = (n << 8) | h[i];
  return n % DEVICE_ID_MODULUS + DEVICE_ID_OFFSET;
}

std::string format_id(std::uint64_t id) {
  const std::string digits = std::to_string(id);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever the digits still to come are a multiple of three: for 1234 that is
    // before index 1, where three remain, giving "1 234".
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return out;
}

// Separators are skipped wherever they stand, and exactly nine ASCII digits must remain. Leading
// zeros count as digits, so 000000001 gives 1. Refusing the tenth digit keeps value at 999999999
// or less, so it cannot overflow.
std::optional<std::uint64_t> parse_id(std::string_view text) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == '.') continue;
    if (c < '0' || c > '9' || ++digits > 9) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (digits != 9) return std::nullopt;
  return value;
}

// The label comes before the challenge so that the signature covers both; a signature made this
// way does not verify against the bare challenge.
Bytes registration_message(crypto::ByteView challenge) {
  const std::string_view label = deployment::REGISTRATION_LABEL;
  Bytes message(label.size() + challenge.size());
  std::copy(label.begin(), label.end(), message.begin());
  std::copy(challenge.begin(), challenge.end(), message.begin() + static_cast<std::ptrdiff_t>(label.size()));
  return message;
}

Bytes sign_registration(const Identity& identity, crypto::ByteView challenge) {
  const crypto::Ed25519Signature sig = crypto::ed25519_sign(identity.seed, registration_message(challenge));
  return Bytes(sig.begin(), sig.end());
}

std::string permanent_verifier(std::string_view password, std::uint64_t device_id) {
  // The id enters the salt as plain decimal digits, without the spaces of format_id, so the same
  // password gives different verifiers for different ids.
  const std::string salt = fmt::format("{}{}", deployment::VERIFIER_SALT_PREFIX, device_id);
  crypto::Digest dk;
  crypto::pbkdf2_hmac_sha256(crypto::text_bytes(password), crypto::text_bytes(salt), VERIFIER_ITERATIONS, dk);
  std::string hex = to_hex(dk);
  crypto::wipe(dk);
  return hex;
}

}  // namespace tervalo::proto
