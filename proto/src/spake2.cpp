/*
 * Runs either side of a SPAKE2 exchange, in which two parties who know the same password derive a
 * shared 32-byte key from one message each. Starting draws a random scalar, blinds its public
 * point with the password and keeps the secrets in a SpakeState. Finishing consumes that state
 * together with the peer's message, removes the peer's blinding and hashes a transcript into the
 * key. Different passwords are not reported as an error here: both sides still get a key, but the
 * keys differ, so a later step has to compare them.
 */
#include "tervalo/proto/spake2.hpp"

#include <array>
#include <utility>

#include "tervalo/proto/deployment_constants.hpp"

namespace tervalo::proto {

namespace {

// The published blinding points of SPAKE2 on Edwards25519, compressed.
constexpr crypto::Point POINT_M = {0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f,
                                   0x8c, 0x78, 0x54, 0x96, 0x3b, 0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6,
                                   0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr crypto::Point POINT_N = {0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72,
                                   0xea, 0xf9, 0xc3, 0xc6, 0x32, 0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65,
                                   0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};

// First byte of a message, naming its sender. spake_finish expects the letter of the other side,
// so a message sent back to its own author is refused as BadSide.
constexpr std::uint8_t side_letter(Side side) { return side == Side::Viewer ? 0x41 : 0x42; }
// The two functions are mirror images: what the viewer adds as its own blinding, the host
// subtracts as its peer's, and the reverse. Swapping the points on one side alone would make the
// keys differ.
const crypto::Point& own_blinding(Side side) { return side == Side::Viewer ? POINT_M : POINT_N; }
const crypto::Point& peer_blinding(Side side) { return side == Side::Viewer ? POINT_N : POINT_M; }

// HKDF (empty salt, info "SPAKE2 pw") to 48 bytes, read big-endian, reduced modulo the group order.
crypto::Scalar password_scalar(crypto::ByteView password) {
  // Part of the derivation: both peers must use the same text and the same length of 48, or equal
  // passwords give different scalars.
  static constexpr std::string_view info = "SPAKE2 pw";
  Bytes okm = crypto::hkdf_sha256({}, password, crypto::text_bytes(info), 48);
  std::array<std::uint8_t, 64> wide{};
  // Reverses the byte order, because the reduction takes little-endian input: okm[0] lands in
  // wide[47] and okm[47] in wide[0]. The upper 16 bytes stay zero.
  for (std::size_t i = 0; i < okm.size(); ++i) wide[okm.size() - 1 - i] = okm[i];
  crypto::Scalar w = crypto::scalar_reduce_wide(wide);
  crypto::wipe(okm);
  crypto::wipe(wide);
  return w;
}

}  // namespace

// Lives behind a unique_ptr, so moving a SpakeState moves a pointer and leaves no second copy of
// the secrets behind.
struct SpakeState::Secrets {
  Side side = Side::Viewer;
  // The raw password is kept beside its scalar because spake_finish hashes the password itself
  // into the transcript.
  Bytes password;
  crypto::Scalar secret{};
  crypto::Scalar password_scalar{};
  crypto::Point outbound{};

  // Wipes on every way out, including the early returns of a failed start or finish. `outbound` is
  // left alone, as it is sent to the peer anyway.
  ~Secrets() {
    crypto::wipe(password);
    crypto::wipe(secret);
    crypto::wipe(password_scalar);
  }
};

SpakeState::SpakeState(std::unique_ptr<Secrets> secrets) : secrets_(std::move(secrets)) {}
SpakeState::SpakeState(SpakeState&&) noexcept = default;
SpakeState& SpakeState::operator=(SpakeState&&) noexcept = default;
// The move operations and destructor are defined here, where Secrets is a complete type, because
// unique_ptr needs that to delete it.
SpakeState::~SpakeState() = default;

std::string_view spake_error_name(SpakeError error) {
  switch (error) {
    case SpakeError::BadSide: return "BadSide";
    case SpakeError::CorruptMessage: return "CorruptMessage";
    case SpakeError::WrongLength: return "WrongLength";
  }
  return "CorruptMessage";
}

namespace detail {

// Deterministic: the same side, password and secret give the same message. It returns nullopt when
// a point operation yields no result, and the caller must then try another secret.
std::optional<SpakeStart> spake_start_with_secret(Side side, crypto::ByteView password, const crypto::Scalar& secret) {
  auto s = std::make_unique<SpakeState::Secrets>();
  s->side = side;
  s->password.assign(password.begin(), password.end());
  s->secret = secret;
  s->password_scalar = password_scalar(password);
  std::optional<crypto::Point> xg = crypto::scalar_mult_base(secret);
  if (!xg) return std::nullopt;
  // The blinding is absent only for a zero password scalar (w * M is then the identity).
  if (std::optional<crypto::Point> blind = crypto::scalar_mult(s->password_scalar, own_blinding(side))) {
    // The viewer ends up with x*G + w*M and the host with y*G + w*N, where w is the password
    // scalar.
    xg = crypto::point_add(*xg, *blind);
    if (!xg) return std::nullopt;
  }
  s->outbound = *xg;
  Bytes message(SPAKE_MESSAGE_LEN);
  message[0] = side_letter(side);
  std::copy(s->outbound.begin(), s->outbound.end(), message.begin() + 1);
  return SpakeStart{SpakeState(std::move(s)), std::move(message)};
}

}  // namespace detail

namespace {

// Reducing 64 random bytes, far more than the group order needs, keeps the bias of the scalar
// negligible.
SpakeStart spake_start(Side side, crypto::ByteView password) {
  for (;;) {
    std::array<std::uint8_t, 64> wide;
    crypto::random_bytes(wide);
    crypto::Scalar secret = crypto::scalar_reduce_wide(wide);
    crypto::wipe(wide);
    std::optional<SpakeStart> start = detail::spake_start_with_secret(side, password, secret);
    // The state holds its own copy by now, so this local one is wiped whether or not the start
    // succeeded.
    crypto::wipe(secret);
    // Only a zero scalar (probability 2^-252) needs another draw.
    if (start) return std::move(*start);
  }
}

}  // namespace

SpakeStart spake_start_viewer(crypto::ByteView password) { return spake_start(Side::Viewer, password); }
SpakeStart spake_start_host(crypto::ByteView password) { return spake_start(Side::Host, password); }

// Takes the state by value, so a state serves for one attempt and its secrets are wiped once the
// call is over, on errors too.
std::expected<crypto::Key32, SpakeError> spake_finish(SpakeState state, crypto::ByteView peer_message) {
  const SpakeState::Secrets& s = *state.secrets_;
  // Must come first: reading the letter and copying the point below rely on this length.
  if (peer_message.size() != SPAKE_MESSAGE_LEN) return std::unexpected(SpakeError::WrongLength);
  const Side peer = s.side == Side::Viewer ? Side::Host : Side::Viewer;
  if (peer_message[0] != side_letter(peer)) return std::unexpected(SpakeError::BadSide);
  crypto::Point peer_point;
  std::copy(peer_message.begin() + 1, peer_message.end(), peer_point.begin());
  // Only elements of the prime-order group are accepted, so a peer cannot steer the shared point
  // into a small subgroup.
  if (!crypto::is_group_element(peer_point)) return std::unexpected(SpakeError::CorruptMessage);

  // If the password scalar is zero there is no blinding to remove, and the peer's point is used as
  // it is, matching the skipped addition in the start.
  std::optional<crypto::Point> unblinded = peer_point;
  if (std::optional<crypto::Point> blind = crypto::scalar_mult(s.password_scalar, peer_blinding(s.side)))
    unblinded = crypto::point_sub(peer_point, *blind);
  // The viewer computes x*(y*G) and the host y*(x*G), which is the same point. With different
  // passwords a remainder of the blinding stays in and the results diverge.
  std::optional<crypto::Point> shared = unblinded ? crypto::scalar_mult(s.secret, *unblinded) : std::nullopt;
  if (!shared) return std::unexpected(SpakeError::CorruptMessage);

  // Ordered by role, viewer first, and not by own and peer, so that both sides hash identical
  // bytes.
  const crypto::Point& point_a = s.side == Side::Viewer ? s.outbound : peer_point;
  const crypto::Point& point_b = s.side == Side::Viewer ? peer_point : s.outbound;
  // Six fixed slots of 32 bytes, 192 in all, with slot 4 starting at byte 128. Inputs of varying
  // length are hashed first, so no length prefixes are needed to keep the parts distinct.
  std::array<std::uint8_t, 6 * 32> transcript;
  auto put = [&transcript](std::size_t slot, const std::array<std::uint8_t, 32>& part) {
    std::copy(part.begin(), part.end(), transcript.begin() + static_cast<std::ptrdiff_t>(slot * 32));
  };
  put(0, crypto::sha256(s.password));
  // Both programs must be built with the same two identities, or their keys will not match.
  put(1, crypto::sha256(crypto::text_bytes(deployment::VIEWER_IDENTITY)));
  put(2, crypto::sha256(crypto::text_bytes(deployment::HOST_IDENTITY)));
  put(3, point_a);
  put(4, point_b);
  put(5, *shared);
  crypto::Key32 key = crypto::sha256(transcript);
  crypto::wipe(transcript);
  crypto::wipe(*shared);
  return key;
}

}  // namespace tervalo::proto
