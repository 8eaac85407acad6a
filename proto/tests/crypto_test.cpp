/*
 * Checks the crypto functions against known answers and then against altered or malformed input.
 * Vectors are stored mostly as hex text, which the helpers in hex_util.hpp turn into byte vectors
 * or fixed-size arrays, and results go back to hex for comparison. Where functions belong
 * together, the output of one feeds the next: a signature must verify, a sealed buffer must open,
 * and sums of points must agree with multiples. The tests share no mutable state, so their order
 * does not matter.
 */
#include "tervalo/proto/crypto.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hex_util.hpp"

namespace tervalo::proto::crypto {
namespace {

using testing::array_from_hex;
using testing::from_hex;

TEST(Crypto, Sha256AndHmacKnownAnswers) {
  EXPECT_EQ(to_hex(sha256(text_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2, the message given in two parts.
  EXPECT_EQ(to_hex(hmac_sha256(text_bytes("Jefe"), {text_bytes("what do ya want "), text_bytes("for nothing?")})),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// HKDF expands in rounds of 32 bytes: 42 bytes take one full round and 10 bytes of a second, 82
// take two and 18 bytes of a third. The last case shows that salt and info may be empty.
TEST(Crypto, HkdfRfc5869Vectors) {
  struct Case {
    Bytes ikm, salt, info;
    std::size_t length;
    std::string okm;
  };
  // Gives the bytes from `from` up to but not including `to`. The bounds are int because an end of
  // 0x100, needed to make 0xff the last value, does not fit in a byte.
  auto range = [](int from, int to) {
    Bytes b;
    for (int i = from; i < to; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
  };
  const Case cases[] = {
      {Bytes(22, 0x0b), range(0, 13), range(0xf0, 0xfa), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da327560"
       "0c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {Bytes(22, 0x0b), {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // The salt goes before the input key, unlike in the table; both are Bytes, so a swap would
  // compile and show only as a wrong result.
  for (const Case& c : cases) EXPECT_EQ(to_hex(hkdf_sha256(c.salt, c.ikm, c.info, c.length)), c.okm);
}

// The 64-byte output of the first case takes two SHA-256 blocks; the second case needs one block
// but 4096 iterations.
TEST(Crypto, Pbkdf2HmacSha256Vectors) {
  struct Case {
    std::string_view password, salt;
    std::uint32_t iterations;
    std::size_t length;
    std::string dk;
  };
  const Case cases[] = {
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e3"
       "0bd509112041d3a19783"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
  };
  for (const Case& c : cases) {
    // The size of `dk` tells the function how many bytes to derive, so it has to be set before the
    // call.
    Bytes dk(c.length);
    pbkdf2_hmac_sha256(text_bytes(c.password), text_bytes(c.salt), c.iterations, dk);
    EXPECT_EQ(to_hex(dk), c.dk) << c.password;
  }
}

// Ed25519 signing is deterministic, so exact signature bytes can be compared. The message column
// is hex: the first message is empty and the second is the single byte 0x72.
TEST(Crypto, Ed25519Rfc8032Vectors) {
  struct Case {
    std::string seed, public_key, message, signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
       "e24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb430"
       "2aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    const Key32 seed = array_from_hex<32>(c.seed);
    const Key32 pk = ed25519_public_key(seed);
    EXPECT_EQ(to_hex(pk), c.public_key);
    const Bytes message = from_hex(c.message);
    const Ed25519Signature sig = ed25519_sign(seed, message);
    EXPECT_EQ(to_hex(sig), c.signature);
    EXPECT_TRUE(ed25519_verify(pk, message, sig));
    // Appending a zero byte changes even the empty message, which becomes one byte long.
    Bytes altered(message);
    altered.push_back(0);
    EXPECT_FALSE(ed25519_verify(pk, altered, sig));
    EXPECT_FALSE(ed25519_verify(pk, message, std::span(sig).first(63)));
  }
}

// The plaintext is held as raw text and the other fields as hex, so only the latter go through the
// hex helpers.
struct AeadVector {
  std::string key, nonce, aad, plaintext, ciphertext, tag;
};

AeadVector rfc8439_section_2_8_2() {
  return {"808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
          "070000004041424344454647",
          "50515253c0c1c2c3c4c5c6c7",
          "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
          "be it.",
          "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
          "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
          "86cec64b6116",
          "1ae10b594f09e26a7e902ecbd0600691"};
}

AeadVector rfc8439_appendix_a5() {
  return {"1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0",
          "000000000102030405060708",
          "f33388860000000000004e91",
          "Internet-Drafts are draft documents valid for a maximum of six months and may be updated, replaced, or "
          "obsoleted by other documents at any time. It is inappropriate to use Internet-Drafts as reference material "
          "or to cite them other than as /\xe2\x80\x9cwork in progress./\xe2\x80\x9d",
          "64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee94e382d26b0bdb7b73c321b"
          "0100d4f03b7f355894cf332f830e710b97ce98c8a84abd0b948114ad176e008d33bd60f982b1ff37c8559797a06ef4f0ef61c186324e"
          "2b3506383606907b6a7c02b0f9f6157b53c867e4b9166c767b804d46a59b5216cde7a4e99040c5a40433225ee282a1b0a06c523eaf45"
          "34d7f83fa1155b0047718cbc546a0d072b04b3564eea1b422273f548271a0bb2316053fa76991955ebd63159434ecebb4e466dae5a10"
          "73a6727627097a1049e617d91d361094fa68f0ff77987130305beaba2eda04df997b714d6c6f2c29a6ad5cb4022b02709b",
          "eead9d67890cbb22392336fea1851f38"};
}

// Sealing replaces the plaintext with ciphertext of the same length and returns the tag
// separately. Opening therefore works on the buffer that sealing left behind and must restore the
// text in it.
TEST(Crypto, AeadRfc8439VectorsSealAndOpenInPlace) {
  for (const AeadVector& v : {rfc8439_section_2_8_2(), rfc8439_appendix_a5()}) {
    const Key32 key = array_from_hex<32>(v.key);
    const AeadNonce nonce = array_from_hex<12>(v.nonce);
    const Bytes aad = from_hex(v.aad);
    Bytes data(v.plaintext.begin(), v.plaintext.end());
    const AeadTag tag = aead_seal_in_place(key, nonce, data, aad);
    EXPECT_EQ(to_hex(data), v.ciphertext);
    EXPECT_EQ(to_hex(tag), v.tag);
    ASSERT_TRUE(aead_open_in_place(key, nonce, data, tag, aad));
    EXPECT_EQ(std::string(data.begin(), data.end()), v.plaintext);
  }
}

// Changes one input at a time and keeps the rest correct, so that each refusal can be put down to
// that input: ciphertext, tag, nonce, key or additional data.
TEST(Crypto, AeadOpenRefusesAnyChangeWithoutDecrypting) {
  const AeadVector v = rfc8439_section_2_8_2();
  const Key32 key = array_from_hex<32>(v.key);
  const AeadNonce nonce = array_from_hex<12>(v.nonce);
  const Bytes aad = from_hex(v.aad);
  const Bytes ciphertext = from_hex(v.ciphertext);
  const AeadTag tag = array_from_hex<16>(v.tag);

  Bytes flipped = ciphertext;
  flipped[7] ^= 0x10;
  Bytes copy = flipped;
  EXPECT_FALSE(aead_open_in_place(key, nonce, copy, tag, aad));
  // A refused buffer must hold zeros at its old length, not the ciphertext it came with, so a
  // caller that wants to retry needs its own copy.
  EXPECT_EQ(copy, Bytes(copy.size(), 0)) << "a refused message must not be decrypted";

  AeadTag bad_tag = tag;
  bad_tag[15] ^= 1;
  AeadNonce other_nonce = nonce;
  other_nonce[11] ^= 1;
  Key32 other_key = key;
  other_key[0] ^= 1;
  struct Try {
    const Key32& key;
    const AeadNonce& nonce;
    const AeadTag& tag;
    ByteView aad;
  };
  for (const Try& t : {Try{key, nonce, bad_tag, aad}, Try{key, other_nonce, tag, aad}, Try{other_key, nonce, tag, aad},
                       Try{key, nonce, tag, {}}}) {
    // The refused open before this one may have overwritten the buffer, so each attempt starts
    // from fresh ciphertext.
    copy = ciphertext;
    EXPECT_FALSE(aead_open_in_place(t.key, t.nonce, copy, t.tag, t.aad));
  }
  copy = ciphertext;
  // The unaltered inputs do open, which shows that the refusals came from the changes.
  EXPECT_TRUE(aead_open_in_place(key, nonce, copy, tag, aad));
}

// Sealing separate pieces must give the same ciphertext and tag as sealing their concatenation.
// The splits fall on and beside the 64-byte ChaCha20 block and around 16384 bytes, and some pieces
// are empty, so state has to carry over between pieces.
TEST(Crypto, AeadSealGatheredEqualsSealingTheWholeInPlace) {
  const Key32 key = array_from_hex<32>(rfc8439_section_2_8_2().key);
  const AeadNonce nonce = array_from_hex<12>(rfc8439_section_2_8_2().nonce);
  Bytes whole(40000);
  // 131 is odd, so the low byte takes all 256 values before it repeats, which helps to expose
  // bytes taken from a wrong offset.
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<std::uint8_t>(i * 131 + 7);
  // Piece lengths; the last piece takes what is left of `total`.
  struct Case {
    std::size_t total;
    std::vector<std::size_t> lengths;
  };
  // The lengths must not add up to more than `total`, because the remainder is unsigned. For {129,
  // {64, 1, 63}} the pieces start at 0, 64, 65 and 128, and the last is 1 byte long.
  const Case cases[] = {{0, {}},         {0, {0}},           {1, {}},           {40000, {}},
                        {40000, {0, 0}}, {40000, {63}},      {40000, {64}},     {40000, {65}},
                        {40000, {1, 1, 1, 61, 0, 5}},        {40000, {100, 20000, 1}},
                        {16385, {16384}}, {40000, {16383, 2}}, {129, {64, 1, 63}}};
  for (const Case& c : cases) {
    std::vector<ByteView> pieces;
    std::size_t at = 0;
    for (const std::size_t n : c.lengths) pieces.push_back(ByteView(whole).subspan(at, n)), at += n;
    pieces.push_back(ByteView(whole).subspan(at, c.total - at));
    Bytes gathered(c.total, 0xFF);
    const AeadTag tag = aead_seal_gathered(key, nonce, pieces, gathered);
    Bytes expected(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.total));
    const AeadTag expected_tag = aead_seal_in_place(key, nonce, expected);
    EXPECT_EQ(gathered, expected) << c.total << " in " << pieces.size();
    EXPECT_EQ(tag, expected_tag) << c.total << " in " << pieces.size();
  }
}

// Scalars are little-endian, so byte 0 alone gives 1, 2 or 3. They are used as given, without the
// clamping that Ed25519 applies to secret keys: 1 times the base must be the base itself.
TEST(Crypto, EdwardsGroupOperations) {
  Scalar one{};
  one[0] = 1;
  Scalar two{};
  two[0] = 2;
  Scalar three{};
  three[0] = 3;
  const std::optional<Point> base = scalar_mult_base(one);
  ASSERT_TRUE(base);
  EXPECT_EQ(to_hex(*base), "5866666666666666666666666666666666666666666666666666666666666666");
  EXPECT_TRUE(is_group_element(*base));

  const auto g2 = scalar_mult_base(two);
  const auto g3 = scalar_mult_base(three);
  ASSERT_TRUE(g2 && g3);
  EXPECT_EQ(point_add(*g2, *base), g3);
  EXPECT_EQ(point_sub(*g3, *g2), base);
  EXPECT_EQ(scalar_mult(three, *base), g3);

  // The identity and an encoding that is no curve point are refused.
  const Point identity = array_from_hex<32>("0100000000000000000000000000000000000000000000000000000000000000");
  const Point not_a_point = array_from_hex<32>("0200000000000000000000000000000000000000000000000000000000000000");
  EXPECT_FALSE(is_group_element(identity));
  EXPECT_FALSE(is_group_element(not_a_point));
  EXPECT_FALSE(scalar_mult(three, identity));
  EXPECT_FALSE(scalar_mult(three, not_a_point));
  EXPECT_FALSE(point_add(not_a_point, *base));
  // Zero times the base would be the identity, which is refused as a result as well as an input.
  EXPECT_FALSE(scalar_mult_base(Scalar{}));

  // The group order L reduces to zero; L + 1 to one.
  std::array<std::uint8_t, 64> wide{};
  // L fills the low 32 of the 64 little-endian bytes and the upper half stays zero. Its lowest
  // byte is 0xed, so adding 1 gives 0xee without a carry.
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  std::copy(order.begin(), order.end(), wide.begin());
  EXPECT_EQ(scalar_reduce_wide(wide), Scalar{});
  wide[0] += 1;
  EXPECT_EQ(scalar_reduce_wide(wide), one);
}

// Unequal lengths compare as different and two empty ranges as equal.
TEST(Crypto, ConstantTimeCompareWipeAndRandom) {
  const Bytes a = from_hex("00112233");
  EXPECT_TRUE(equal_ct(a, from_hex("00112233")));
  EXPECT_FALSE(equal_ct(a, from_hex("00112234")));
  EXPECT_FALSE(equal_ct(a, from_hex("001122")));
  EXPECT_TRUE(equal_ct({}, {}));

  Bytes secret = from_hex("deadbeef");
  wipe(secret);
  EXPECT_EQ(secret, Bytes(4, 0));

  Key32 r1{}, r2{};
  random_bytes(r1);
  random_bytes(r2);
  // Both arrays start as zeros, so a generator that writes nothing fails here; two random 32-byte
  // values match by chance only once in 2^256.
  EXPECT_NE(r1, r2);
}

}  // namespace
}  // namespace tervalo::proto::crypto
