/*
 * Tests the identity file through load_or_create_identity in a temporary folder, then the pure
 * functions for ids, registration and verifiers. The file tests check contents and modes on disk
 * as well as the returned value, because a failed load must leave what it found unchanged. Fixed
 * known answers pin the id and the verifier: a change in labels, salt or iterations would break
 * identities already in use even if the code still agreed with itself.
 */
#include "tervalo/proto/identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "hex_util.hpp"
#include "temp_folder.hpp"
#include "tervalo/proto/deployment_constants.hpp"

namespace tervalo::proto {
namespace {

namespace fs = std::filesystem;
using testing::array_from_hex;

class IdentityFile : public testing::TempFolderTest {
 protected:
  static void write_file(const fs::path& p, const Bytes& content) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
};

TEST_F(IdentityFile, CreatedPrivatelyThenLoadedAgain) {
  const fs::path folder = root_ / "config" / "tervalo";
  auto first = load_or_create_identity(folder);
  ASSERT_TRUE(first) << first.error();
  const fs::path key_file = folder / IDENTITY_FILE_NAME;

  const Bytes stored = read_file(key_file);
  ASSERT_EQ(stored.size(), 32u);
  // The file holds the bare seed, with no header or encoding around it.
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), first->seed.begin()));
  EXPECT_EQ(first->public_key, crypto::ed25519_public_key(first->seed));
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(root_ / "config"), 0700u);
  // Nothing is left behind under a temporary name.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);

  // The second call has to take the read path; a newly generated seed would differ from the first.
  auto second = load_or_create_identity(folder);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->seed, first->seed);
  EXPECT_EQ(device_id(second->public_key), device_id(first->public_key));
}

TEST_F(IdentityFile, ExistingFolderKeepsItsMode) {
  ::chmod(root_.c_str(), 0755);
  ASSERT_TRUE(load_or_create_identity(root_));
  EXPECT_EQ(mode_of(root_), 0755u);
}

TEST_F(IdentityFile, WrongLengthIsReportedAndLeftUntouched) {
  // 31 and 33 are the nearest wrong lengths on either side of 32, 0 is a file that was created but
  // never filled, and 4096 is far more than the reader takes in.
  for (std::size_t length : {0u, 31u, 33u, 4096u}) {
    Bytes content(length);
    for (std::size_t i = 0; i < length; ++i) content[i] = static_cast<std::uint8_t>(i + 1);
    const fs::path key_file = root_ / IDENTITY_FILE_NAME;
    write_file(key_file, content);

    auto result = load_or_create_identity(root_);
    ASSERT_FALSE(result) << length;
    EXPECT_EQ(result.error(), "el archivo de identidad " + key_file.string() + " está dañado");
    EXPECT_EQ(read_file(key_file), content) << length;
  }
}

TEST_F(IdentityFile, UnreadableFileIsNeverReplaced) {
  // A directory in the file's place cannot be read as a key, even by root.
  const fs::path key_file = root_ / IDENTITY_FILE_NAME;
  // open with O_RDONLY succeeds on a directory and it is read that fails, so this reaches the read
  // error branch and not the one for a missing file.
  fs::create_directory(key_file);
  write_file(key_file / "inside", {1, 2, 3});
  auto result = load_or_create_identity(root_);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find(key_file.string()), std::string::npos) << result.error();
  EXPECT_TRUE(fs::is_directory(key_file));
  EXPECT_EQ(read_file(key_file / "inside"), (Bytes{1, 2, 3}));
}

TEST_F(IdentityFile, FolderThatCannotBeCreatedIsAnError) {
  write_file(root_ / "plain-file", {0});
  // A plain file in the middle of the path makes the first open fail with ENOTDIR, not ENOENT, so
  // the call ends there and does not try to create folders.
  auto result = load_or_create_identity(root_ / "plain-file" / "sub");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("plain-file"), std::string::npos) << result.error();
  EXPECT_EQ(read_file(root_ / "plain-file"), Bytes{0});
}

TEST(DeviceId, KnownAnswerRangeAndStability) {
  // The public key of RFC 8032's first test vector.
  const crypto::Key32 pk = array_from_hex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Fixes the label, the byte order and the reduction all at once; an id that changed between
  // builds would no longer match the one a user has given out.
  EXPECT_EQ(device_id(pk), 548443403u);
  EXPECT_EQ(device_id(pk), device_id(pk));
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 200; ++i) {
    crypto::Key32 key;
    crypto::random_bytes(key);
    const std::uint64_t id = device_id(key);
    EXPECT_GE(id, 100000000u);
    EXPECT_LE(id, 999999999u);
    seen.insert(id);
  }
  // Two hundred random ids out of 900 million values should hardly ever collide, so the bound
  // leaves ample room for chance and still catches an id that ignores most of the key.
  EXPECT_GT(seen.size(), 190u);
}

TEST(DeviceId, FormatGroupsDigitsInThrees) {
  // 1234 and 1000 have a first group of one digit, while 123 and 0 must get no leading space.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {123456789, "123 456 789"}, {100000000, "100 000 000"}, {1234, "1 234"}, {123, "123"}, {0, "0"}, {1000, "1 000"}};
  for (auto [id, text] : cases) EXPECT_EQ(format_id(id), text);
}

TEST(DeviceId, ParseAcceptsSeparatorsAndRefusesEverythingElse) {
  // Both sides of the nine-digit limit are here, and only space, hyphen and dot are skipped: a
  // tab, a newline or a plus sign refuses the whole text. The last two rows are digits in other
  // scripts, whose UTF-8 bytes fall outside '0' to '9'.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"123456789", 123456789},
      {"123 456 789", 123456789},
      {"123-456-789", 123456789},
      {"123.456.789", 123456789},
      {"1 2 3 4 5 6 7 8 9", 123456789},
      {" -.123456789.- ", 123456789},
      {"000000001", 1},
      {"12345678", std::nullopt},
      {"1234567890", std::nullopt},
      {"123 456 78a", std::nullopt},
      {"123\t456789", std::nullopt},
      {"+123456789", std::nullopt},
      {"123456789\n", std::nullopt},
      {"", std::nullopt},
      {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8\xd9\xa9", std::nullopt},  // Arabic-Indic
      {"\xef\xbc\x91\x32\x33\x34\x35\x36\x37\x38\x39", std::nullopt},  // a fullwidth 1 then 8 digits
  };
  for (auto [text, expected] : cases) EXPECT_EQ(parse_id(text), expected) << text;
  EXPECT_EQ(parse_id(format_id(987654321)), 987654321u);
}

TEST(Registration, MessageAndSignature) {
  EXPECT_EQ(registration_message({}), Bytes(deployment::REGISTRATION_LABEL.begin(), deployment::REGISTRATION_LABEL.end()));
  const Bytes challenge = {9, 8, 7};
  const Bytes message = registration_message(challenge);
  ASSERT_EQ(message.size(), 29u);
  // The label takes 26 bytes, so the three challenge bytes start at offset 26 and the whole
  // message is 29 long.
  EXPECT_TRUE(std::equal(challenge.begin(), challenge.end(), message.begin() + 26));

  crypto::Key32 seed{};
  seed[5] = 1;
  const Identity identity = identity_from_seed(seed);
  const Bytes sig = sign_registration(identity, challenge);
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(crypto::ed25519_verify(identity.public_key, message, sig));
  EXPECT_FALSE(crypto::ed25519_verify(identity.public_key, challenge, sig)) << "the label must be signed too";
}

TEST(PermanentVerifier, KnownAnswerAndSensitivity) {
  const std::string v = permanent_verifier("contraseña segura", 123456789);
  EXPECT_EQ(v, "e8896d6254b94dcacd26336a309469effb7b9c7422fbf4c824452a693619ecb0");
  // Each entry changes one thing: the id by one, the password by a letter less or more, or a
  // trailing space, which shows that the password is not trimmed.
  const std::string others[] = {
      permanent_verifier("contraseña segura", 123456788),
      permanent_verifier("contraseña segur", 123456789),
      permanent_verifier("contraseña seguras", 123456789),
      permanent_verifier("contraseña segura ", 123456789),
  };
  for (const std::string& o : others) {
    // 32 derived bytes written as two hex digits each.
    EXPECT_EQ(o.size(), 64u);
    EXPECT_NE(o, v);
  }
}

}  // namespace
}  // namespace tervalo::proto
