/*
 * Tests the handling of a finished update without a connection: checking installer, digest,
 * signature and key, decoding the key's hex text, and writing the installer to disk. The fault
 * table fixes the order of the checks as digest, then presence and length of the key, then
 * validity of the key, then length of the signature, then the signature itself. The storing tests
 * use a real temporary folder, which their fixture makes before a test and deletes after it.
 */
#include "tervalo/core/update_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tervalo/proto/crypto.hpp"
#include "tervalo/testing/signed_installer.hpp"

namespace tervalo::core {
namespace {

namespace crypto = proto::crypto;
namespace fs = std::filesystem;

using testing::SignedInstaller;

// The parameters are Bytes, so a test can write {} for an empty installer.
std::expected<void, UpdateRefusal> check(const proto::Bytes& installer, const proto::Bytes& sha, const proto::Bytes& sig,
                                         const proto::Bytes& key) {
  return check_update(installer, sha, sig, key);
}

TEST(UpdateCheckTest, SignedInstallerPasses) {
  const SignedInstaller s;
  EXPECT_TRUE(check(s.installer, s.digest, s.signature, s.public_key));
}

TEST(UpdateCheckTest, EachFaultGivesTheFirstFailingCheck) {
  const SignedInstaller s;
  proto::Bytes damaged = s.installer;
  // One flipped bit changes the hash while the digest and signature stay as signed, so the digest
  // comparison has to fail.
  damaged[0] ^= 1;
  // The bytes that remain are right and only the length is wrong, so a comparison over the shorter
  // length would let these two digests through.
  proto::Bytes digest31(s.digest.begin(), s.digest.end() - 1);
  proto::Bytes digest33 = s.digest;
  digest33.push_back(0);
  // y = 2 has no x on the curve.
  proto::Bytes off_curve(32, 0);
  // The encoding is little-endian, so a 2 in byte 0 followed by zeros is y = 2.
  off_curve[0] = 2;
  // The identity point lies on the curve but has small order.
  proto::Bytes identity(32, 0);
  // This decodes as a point, so the key step accepts it and the refusal expected below is
  // BadSignature, not BadKey.
  identity[0] = 1;
  proto::Bytes sig63(s.signature.begin(), s.signature.end() - 1);
  proto::Bytes sig65 = s.signature;
  sig65.push_back(0);
  // A valid signature by the right key over the wrong message: the signed message has to be the
  // digest, not the installer's bytes.
  const auto over_bytes = crypto::ed25519_sign(s.seed, s.installer);
  const proto::Bytes signed_installer_bytes(over_bytes.begin(), over_bytes.end());
  proto::Bytes big_s = s.signature;
  // Bytes 32 to 63 hold S in little-endian order. Filled with 0xff they give 2^256 - 1, far above
  // the group order of about 2^252, while the first half stays intact.
  for (std::size_t i = 32; i < 64; ++i) big_s[i] = 0xff;

  const struct {
    const char* name;
    proto::Bytes installer, sha, sig, key;
    // The refusal of the first check that fails. Rows with two faults show the order: a damaged
    // installer without a key gives Integrity, and an off-curve key with a 63-byte signature gives
    // BadKey.
    UpdateRefusal refusal;
  } cases[] = {
      {"damaged installer", damaged, s.digest, s.signature, s.public_key, UpdateRefusal::Integrity},
      {"digest of 31 bytes", s.installer, digest31, s.signature, s.public_key, UpdateRefusal::Integrity},
      {"digest of 33 bytes", s.installer, digest33, s.signature, s.public_key, UpdateRefusal::Integrity},
      {"damaged and no key", damaged, s.digest, s.signature, {}, UpdateRefusal::Integrity},
      {"no key", s.installer, s.digest, s.signature, {}, UpdateRefusal::NoKey},
      {"key of 31 bytes", s.installer, s.digest, s.signature, proto::Bytes(31, 1), UpdateRefusal::NoKey},
      {"key of 33 bytes", s.installer, s.digest, s.signature, proto::Bytes(33, 1), UpdateRefusal::NoKey},
      {"key off the curve", s.installer, s.digest, s.signature, off_curve, UpdateRefusal::BadKey},
      {"off-curve key before bad signature", s.installer, s.digest, sig63, off_curve, UpdateRefusal::BadKey},
      {"signature of 63 bytes", s.installer, s.digest, sig63, s.public_key, UpdateRefusal::SignatureFormat},
      {"signature of 65 bytes", s.installer, s.digest, sig65, s.public_key, UpdateRefusal::SignatureFormat},
      {"signed over the bytes, not the digest", s.installer, s.digest, signed_installer_bytes, s.public_key,
       UpdateRefusal::BadSignature},
      {"S not below the group order", s.installer, s.digest, big_s, s.public_key, UpdateRefusal::BadSignature},
      {"small-order key", s.installer, s.digest, s.signature, identity, UpdateRefusal::BadSignature},
  };
  for (const auto& c : cases) {
    const auto result = check(c.installer, c.sha, c.sig, c.key);
    // Must be an ASSERT: error() may not be called on a result that holds a value. The name tells
    // the rows apart, since they share these lines.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.refusal) << c.name;
  }
}

// An empty installer is not refused for being empty: it passes with the digest of no bytes and a
// signature over that digest, and fails against the digest of another installer.
TEST(UpdateCheckTest, EmptyInstallerIsCheckedAgainstTheEmptyDigest) {
  const SignedInstaller s;
  const auto d = crypto::sha256({});
  const auto sig = crypto::ed25519_sign(s.seed, d);
  EXPECT_TRUE(check({}, proto::Bytes(d.begin(), d.end()), proto::Bytes(sig.begin(), sig.end()), s.public_key));
  EXPECT_EQ(check({}, s.digest, s.signature, s.public_key).error(), UpdateRefusal::Integrity);
}

// Text that is not pairs of hex digits gives no bytes, the same result as empty text. The length
// is not judged here: 62 digits give 31 bytes and 66 give 33, and check_update then answers NoKey.
// "0x" + k64 has an even length, so it is the x that makes it fail.
TEST(UpdateCheckTest, KeyTextDecoding) {
  const std::string k64(64, 'a');
  const struct {
    std::string text;
    std::size_t bytes;
  } cases[] = {
      {"", 0}, {k64, 32}, {std::string(32, 'F') + std::string(32, '0'), 32}, {std::string(62, 'a'), 31},
      {std::string(66, 'a'), 33}, {std::string(63, 'a'), 0}, {std::string(62, 'a') + "g0", 0}, {"0x" + k64, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_update_public_key(c.text).size(), c.bytes) << c.text;
  // Both letter cases are accepted, and the first two digits become the first byte.
  EXPECT_EQ(decode_update_public_key("00ff7A"), (proto::Bytes{0x00, 0xff, 0x7a}));
}

// Gives a test its own folder, named after the process and the test, so that test processes
// running side by side do not share one.
class UpdateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tervalo-update-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left a folder of this name behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full rights back first, since a folder without them could not be emptied.
    // The error_code overloads keep a failure here from throwing out of the teardown.
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path root_;
};

TEST_F(UpdateStoreTest, StoresInAPrivateFolderAndReplacesTheOldInstaller) {
  // Neither level exists yet, so store_update has to make the parent as well.
  const fs::path folder = root_ / "a" / "b";
  const proto::Bytes first{'o', 'l', 'd'};
  const proto::Bytes second{'n', 'e', 'w', '!'};
  ASSERT_TRUE(store_update(folder, update_file_name(true), first));
  const auto path = store_update(folder, update_file_name(true), second);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, folder / "TERVALO-Remote-app-update.exe");
  EXPECT_EQ(read(*path), "new!");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits; 0700 leaves the group and others no access.
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  // Nothing but the installer is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(UpdateStoreTest, OpenFolderIsClosedAndLinkedFolderRefused) {
  const fs::path open = root_ / "open";
  fs::create_directories(open);
  // Set explicitly because the umask may have taken rights away when the folder was made.
  fs::permissions(open, fs::perms::all);
  ASSERT_TRUE(store_update(open, update_file_name(false), proto::Bytes{1}));
  EXPECT_EQ(fs::status(open).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(open / "TERVALO-Remote-servicio-update.exe"));

  fs::create_directory_symlink(open, root_ / "link");
  // The link's target was accepted just above, so the link itself is the reason for the refusal.
  EXPECT_FALSE(store_update(root_ / "link", update_file_name(true), proto::Bytes{1}));
}

TEST_F(UpdateStoreTest, FolderThatCannotBeMadeGivesTheIoText) {
  // A file where the folder should be: fails even for a user whom permissions do not stop.
  std::ofstream(root_ / "file") << "x";
  const auto stored = store_update(root_ / "file" / "sub", update_file_name(true), proto::Bytes{1});
  ASSERT_FALSE(stored);
  EXPECT_FALSE(stored.error().empty());
}

}  // namespace
}  // namespace tervalo::core
