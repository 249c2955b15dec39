// Local key table: wrap/unwrap, seal/unseal, the echo digits, and the
// step-numbered session field ciphers.
#include "crypto/key_table.h"

#include <gtest/gtest.h>

#include "base/return_codes.h"
#include "crypto/des_cipher.h"
#include "crypto/sha1_digest.h"
#include "crypto/text_codecs.h"
#include "crypto_test_support.h"

namespace zk::crypto {
namespace {

using test::RandomBytes;

// Tests of the local key table, run through a CryptoContext that the fixture builds from settings
// holding the shared test keys. The table tests wrap a store key under a slice of a table entry,
// then use the wrapped form to seal and open data. The session tests start from a key enciphered
// by OpenSSL, pass its hex text and the hex of its hash to the field ciphers, and compare the
// results with OpenSSL's own TDEA. The failure cases then spoil one input at a time, so that each
// return code points to one step.
class KeyTable : public testing::Test {
 protected:
  KeyTable() : settings_(test::MakeSettings(test::SharedKeys())), crypto_(settings_) {}

  // A session key enciphered (by OpenSSL) under the agent key, and its hash.
  std::pair<std::u16string, std::u16string> SessionKeyTexts(const std::vector<uint8_t>& key) {
    // Enciphering with the agent's public key means the code under test has to recover the session
    // key with the agent's private key. The hash covers the clear key, not this cipher text.
    auto cipher = test::OsslEncrypt(test::SharedKeys().agent.get(), key);
    Sha1Digest d;
    SHA1_Digest(key, d);
    return {Hex_EncodeWide(cipher), Hex_EncodeWide(d)};
  }

  // Declared before crypto_ because members are built in declaration order and crypto_ is
  // constructed from it.
  AgentSettings settings_;
  CryptoContext crypto_;
};

TEST_F(KeyTable, WrapUnwrapAndTableSelection) {
  std::array<uint8_t, 16> wrapped{};
  // Wrapped as type 7 at offset 31. Types 3 and 7 must both lead to table entry 3, while type 0
  // below must give a different key.
  ASSERT_EQ(GenWrappedKey(crypto_, 7, wrapped, 31), 0);
  SecureBytes asType3, asType7;
  ASSERT_EQ(UnwrapStoreKey(crypto_, asType3, 3, 31, wrapped), 0);
  ASSERT_EQ(UnwrapStoreKey(crypto_, asType7, 7, 31, wrapped), 0);
  EXPECT_EQ(asType3, asType7);
  // The wrapped form is the store key under the table key at the offset.
  std::vector<uint8_t> rewrapped;
  auto entry = settings_.keyTable[3];
  // A two-key TDEA key takes 16 bytes, so offset 31 covers entry bytes 31 to 46.
  std::vector<uint8_t> tableKey(entry.begin() + 31, entry.begin() + 47);
  // The 16-byte store key is two whole DES blocks, so CBC without padding gives 16 bytes again,
  // the size of wrapped.
  ASSERT_EQ(DES_Encipher(asType3, rewrapped, tableKey, kKeyTwoKeyTdea, kModeCbcNoPadding,
                         std::vector<uint8_t>(settings_.storeIv.begin(), settings_.storeIv.end())),
            0);
  EXPECT_TRUE(std::equal(rewrapped.begin(), rewrapped.end(), wrapped.begin()));
  SecureBytes otherTable;
  ASSERT_EQ(UnwrapStoreKey(crypto_, otherTable, 0, 31, wrapped), 0);
  EXPECT_NE(otherTable, asType3);

  // A table kept under the store key comes back through DecipherWithStoreKey.
  auto table = RandomBytes(40);
  std::vector<uint8_t> sealed;
  ASSERT_EQ(EncipherWithStoreKey(crypto_, table, 1, sealed, wrapped, 5), 0);
  SecureBytes opened;
  ASSERT_EQ(DecipherWithStoreKey(crypto_, sealed, 1, opened, wrapped, 5), 0);
  // The four-iterator form compares lengths too, so no padding may remain after the 40 bytes.
  EXPECT_TRUE(std::equal(opened.begin(), opened.end(), table.begin(), table.end()));
  // Offset 49 would need entry bytes 49 to 64.
  EXPECT_EQ(GenWrappedKey(crypto_, 0, wrapped, 49), rc::kMissingArgument);  // past the entry
}

TEST_F(KeyTable, SealAndUnseal) {
  // One odd byte, a whole number of cipher blocks, and the longest input accepted; 192 bytes are
  // refused below.
  for (size_t n : {1u, 16u, 191u}) {
    auto bytes = RandomBytes(n);
    std::u16string sealed, text;
    ASSERT_EQ(SealDisplayText(crypto_, 17, sealed, bytes), 0);
    if (n == 16) {
      // Block-aligned input still gains a full padding block, 16 + 8 = 24, and four characters per
      // three bytes make 32.
      EXPECT_EQ(sealed.size(), 32u);  // 24 cipher bytes
    }
    ASSERT_EQ(UnsealDisplayText(crypto_, 17, sealed, text), 0);
    std::vector<uint8_t> back;
    for (char16_t u : text) back.insert(back.end(), {uint8_t(u & 0xFF), uint8_t(u >> 8)});
    // An odd count cannot fill whole UTF-16 units: 191 bytes need 96 units, which split back into
    // 192 bytes, so the surplus is cut.
    back.resize(n);
    EXPECT_EQ(back, bytes);
  }
  std::u16string sealed = u"kept";
  // Empty input counts as success and leaves the output as it was.
  EXPECT_EQ(SealDisplayText(crypto_, 0, sealed, {}), 0);
  EXPECT_EQ(sealed, u"kept");
  EXPECT_EQ(SealDisplayText(crypto_, 0, sealed, RandomBytes(192)), rc::kBadParameter);
}

TEST_F(KeyTable, RandomDigits) {
  std::string a, b;
  ASSERT_EQ(GenRandomDigits32(crypto_, a), 0);
  ASSERT_EQ(GenRandomDigits32(crypto_, b), 0);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST_F(KeyTable, LooksLikeWideText) {
  std::vector<uint8_t> wide{'1', 0, '2', 0, '3', 0}, narrow{'1', '2', '3', '4'};
  EXPECT_EQ(LooksLikeWideText(wide), 1);
  EXPECT_EQ(LooksLikeWideText(narrow), 0);
  // The first pair, 01 02, does not look wide; the space followed by zero is enough.
  EXPECT_EQ(LooksLikeWideText(std::vector<uint8_t>{0x01, 0x02, ' ', 0}), 1);  // any pair from the start
}

TEST_F(KeyTable, SessionFieldCiphers) {
  auto sessionKey = RandomBytes(16);
  auto [keyText, hashText] = SessionKeyTexts(sessionKey);
  LoadedKeys loaded(crypto_);
  std::array<uint8_t, 8> chain{};
  std::vector<uint8_t> zeroIv(8, 0);
  std::u16string out;

  std::u16string twelve = u"123456789012";
  int32_t length = 12;
  // The same twelve characters are refused with 4 and with 2, under different codes, and accepted
  // with 1.
  EXPECT_EQ(SessionEncipherField(crypto_, zeroIv, out, &hashText, &keyText, length, &twelve, 4, chain),
            rc::kFieldBadData);
  EXPECT_EQ(SessionEncipherField(crypto_, zeroIv, out, &hashText, &keyText, length, &twelve, 2, chain),
            rc::kBadParameter);
  ASSERT_EQ(SessionEncipherField(crypto_, zeroIv, out, &hashText, &keyText, length, &twelve, 1, chain), 0);
  // Twelve characters are 24 bytes of UTF-16; padding adds a block for 32 cipher bytes, each held
  // in one char16_t. length goes in as 12 and comes back as 32.
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(length, 32);
  // chain receives the last cipher block, bytes 24 to 31, which is what CBC needs to continue into
  // a following field.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(chain[i], out[24 + i]);
  // OpenSSL's TDEA-CBC of the UTF-16LE bytes gives the same cipher text.
  std::vector<uint8_t> utf16;
  for (char16_t u : twelve) utf16.insert(utf16.end(), {uint8_t(u), uint8_t(u >> 8)});
  auto reference = test::OsslTdeaCbc(sessionKey, utf16, true);
  EXPECT_EQ(Text_Widen(reference), out);

  // The deciphering variant takes the hex of that cipher text back to text.
  std::u16string hex = Hex_EncodeWide(reference), text;
  length = static_cast<int32_t>(hex.size());
  ASSERT_EQ(SessionDecipherField(crypto_, text, &hashText, &keyText, length, &hex), 0);
  EXPECT_EQ(text, twelve);  // read as UTF-16
  // The returned length counts plain bytes, not characters: 12 units of two bytes.
  EXPECT_EQ(length, 24);
  // These four plain bytes have no zero high bytes, so the same call must widen them one by one
  // instead of reading pairs.
  auto narrowCipher = Hex_EncodeWide(test::OsslTdeaCbc(sessionKey, {'1', '2', '3', '4'}, true));
  length = static_cast<int32_t>(narrowCipher.size());
  ASSERT_EQ(SessionDecipherField(crypto_, text, &hashText, &keyText, length, &narrowCipher), 0);
  EXPECT_EQ(text, u"1234");  // widened

  // Step codes.
  std::u16string badHex = keyText, wrongHash = hashText, badData = u"0G-1";
  badHex[5] = u'#';
  // Swapped for another valid hex digit, so the hash still decodes and fails at the comparison.
  wrongHash[0] = wrongHash[0] == u'0' ? u'1' : u'0';
  // The hash matches this 12-byte key, which leaves its length as the reason for refusal.
  auto [shortKeyText, shortHash] = SessionKeyTexts(RandomBytes(12));
  std::u16string garbage = Hex_EncodeWide(RandomBytes(128));
  struct Case {
    const char* name;
    const std::u16string* key;
    const std::u16string* hash;
    const std::u16string* data;
    int32_t code;
  } cases[] = {
      {"missing", nullptr, &hashText, &hex, rc::kFieldMissingInput},
      {"key hex", &badHex, &hashText, &hex, rc::kFieldBadKeyHex},
      {"no decipher", &garbage, &hashText, &hex, rc::kFieldKeyDecipher},
      {"key length", &shortKeyText, &shortHash, &hex, rc::kFieldKeyLength},
      {"hash", &keyText, &wrongHash, &hex, rc::kFieldHashMismatch},
      {"data hex", &keyText, &hashText, &badData, rc::kFieldBadData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case because the call also writes to length.
    length = c.data ? static_cast<int32_t>(c.data->size()) : 0;
    // The call takes the hash before the key, the reverse of the order in Case.
    EXPECT_EQ(SessionDecipherField(crypto_, text, c.hash, c.key, length, c.data), c.code);
  }
  std::u16string hashBadHex = hashText;
  hashBadHex[3] = u'%';
  length = static_cast<int32_t>(hex.size());
  EXPECT_EQ(SessionDecipherField(crypto_, text, &hashBadHex, &keyText, length, &hex), rc::kFieldBadHashHex);
  // Zeros are valid hex, so the size alone is what gets this refused.
  std::u16string tooLong(4770, u'0');
  length = 4770;
  EXPECT_EQ(SessionDecipherField(crypto_, text, &hashText, &keyText, length, &tooLong), rc::kFieldDataTooLong);
}

}  // namespace
}  // namespace zk::crypto
