/*
 * Decides whether a downloaded installer may be kept and puts it on disk. check_update goes from
 * digest to key to signature and stops at the first failure, whose enumerator update_refusal_text
 * turns into a log line. store_update writes to a temporary file in a private folder and renames
 * it into place, so the final name does not show a half-written installer. The caller has to run
 * the check before the store, since storing verifies nothing.
 */
#include "tervalo/core/update_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "tervalo/core/private_folder.hpp"
#include "tervalo/proto/crypto.hpp"
#include "tervalo/proto/file_io.hpp"
#include "tervalo/proto/hex.hpp"

namespace tervalo::core {

namespace crypto = proto::crypto;
namespace fs = std::filesystem;

std::string_view update_refusal_text(UpdateRefusal refusal) {
  switch (refusal) {
    case UpdateRefusal::Integrity:
      return "autoactualización descartada: la comprobación de integridad (SHA-256) ha fallado";
    case UpdateRefusal::NoKey: return "autoactualización descartada: no hay clave pública de firma incrustada";
    case UpdateRefusal::BadKey: return "autoactualización descartada: la clave pública de firma no es válida";
    case UpdateRefusal::SignatureFormat: return "autoactualización descartada: la firma no tiene el formato esperado";
    case UpdateRefusal::BadSignature:
      return "autoactualización RECHAZADA: la firma no es válida (posible instalador manipulado)";
  }
  // Covers a value outside the enumerators; the switch returns for each named one.
  return "autoactualización descartada";
}

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// All of `data`, then flushed to the disk.
std::expected<void, std::string> write_durably(int fd, ByteView data) {
  if (auto ec = proto::write_all(fd, data)) return std::unexpected(ec.message());
  // Data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

proto::Bytes decode_update_public_key(std::string_view hex) { return proto::bytes_from_hex(hex).value_or(proto::Bytes{}); }

std::expected<void, UpdateRefusal> check_update(ByteView installer, ByteView sha256, ByteView signature,
                                                ByteView public_key) {
  const crypto::Digest digest = crypto::sha256(installer);
  // The digest is compared with the one that came with the download. This catches damage in
  // transit, while the signature below ties the digest to the key's owner.
  if (!crypto::equal_ct(sha256, digest)) return std::unexpected(UpdateRefusal::Integrity);
  // An empty key, as decode_update_public_key gives for unusable text, ends here, and so does one
  // of another length. The copy below relies on exactly 32 bytes.
  if (public_key.size() != 32) return std::unexpected(UpdateRefusal::NoKey);
  crypto::Key32 key;
  std::copy(public_key.begin(), public_key.end(), key.begin());
  // Point addition decodes both operands and refuses bytes that are no point of the curve.
  if (!crypto::point_add(key, key)) return std::unexpected(UpdateRefusal::BadKey);
  if (signature.size() != 64) return std::unexpected(UpdateRefusal::SignatureFormat);
  // libsodium's check refuses S at or above the group order and a small-order R or key.
  if (!crypto::ed25519_verify(key, digest, signature)) return std::unexpected(UpdateRefusal::BadSignature);
  return {};
}

fs::path default_update_folder() { return private_base_folder("tervalo-remote") / "actualizaciones"; }

std::string_view update_file_name(bool is_app) {
  return is_app ? "TERVALO-Remote-app-update.exe" : "TERVALO-Remote-servicio-update.exe";
}

std::expected<fs::path, std::string> store_update(const fs::path& folder, std::string_view file_name,
                                                  ByteView installer) {
  if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error().message());
  const fs::path final_path = folder / file_name;
  // The temporary file is in the target folder because rename is atomic only within one file
  // system. mkostemp replaces the six X characters in place, so temp holds the real name
  // afterwards.
  std::string temp = (folder / ("." + std::string(file_name) + ".XXXXXX")).string();
  // mkstemp creates with O_EXCL and mode 0600 under a name nobody can guess.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto written = write_durably(fd, installer);
  // The file was created without execute permission; the owner gets it here, and group and others
  // get nothing.
  if (written && ::fchmod(fd, 0700) != 0) written = std::unexpected(errno_text(errno));
  // The descriptor is closed whatever happened before, but a close error is recorded only if there
  // was no earlier one, so the first cause is reported.
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
  if (written && ::rename(temp.c_str(), final_path.c_str()) != 0) written = std::unexpected(errno_text(errno));
  // Each failure after creation ends here, so the temporary file is removed and an earlier
  // installer under the final name stays as it was.
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(written.error());
  }
  return final_path;
}

}  // namespace tervalo::core
