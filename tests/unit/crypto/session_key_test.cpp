// The session-key protocol driven as the bank server would (OpenSSL's API on
// the server side), the session cipher operations against OpenSSL's TDEA,
// and the codes a bank integrator meets.
#include "crypto/session_key.h"

#include <gtest/gtest.h>

#include "base/return_codes.h"
#include "crypto/sha1_digest.h"
#include "crypto/text_codecs.h"
#include "crypto_test_support.h"

namespace zk::crypto {
namespace {

using test::RandomBytes;

// Decodes with the project's own hex decoder. A failed decode is recorded without stopping the
// test, so the caller still receives whatever bytes came out before the bad character.
std::vector<uint8_t> Bytes(const std::u16string& hex) {
  std::vector<uint8_t> out;
  EXPECT_EQ(Hex_DecodeWide(hex, out), 0);
  return out;
}

// Gives the form in which the protocol carries hashes: 20 digest bytes as 40 upper-case hex
// characters. Results are compared as strings, so the case of the digits matters here.
std::u16string Sha1Hex(const std::vector<uint8_t>& data) {
  Sha1Digest d;
  SHA1_Digest(data, d);
  return Hex_EncodeWide(d);
}

// Holds one context and log for the calls of a test. Members are initialised in declaration order,
// so keys_ must stay above settings_, which is built from it, and settings_ above crypto_.
class SessionKey : public testing::Test {
 protected:
  SessionKey() : keys_(test::SharedKeys()), settings_(test::MakeSettings(keys_)), crypto_(settings_) {}

  // Owns the four outputs of one exchange, and out() ties them to the call, which writes its
  // results back into this object. The object therefore has to outlive the call. The flag starts
  // at 7, neither of the values 0 and 1 that the tests expect, so an unwritten flag shows up.
  struct Exchange {
    std::u16string encryptRN2, encryptHashRN2, sessionKeyHash;
    int32_t flag = 7;
    SessionKeyResults out() { return {encryptRN2, encryptHashRN2, sessionKeyHash, flag}; }
  };

  // Performs one exchange and checks the key wipe after it, so success and failure paths are both
  // covered. The code is saved first and returned for the caller to compare.
  int Run(Exchange& e, int32_t encLen, const std::u16string* enc, int32_t signLen, const std::u16string* sign) {
    int code = subVerifyRN1andGenerateRN2(crypto_, log_, encLen, enc, signLen, sign, e.out());
    ExpectWiped();
    return code;
  }

  // The context may hold decoded key material only while an operation runs. After it returns,
  // whatever its code, all three key buffers have to be empty again.
  void ExpectWiped() {
    EXPECT_TRUE(crypto_.keys().agentPrivateKey.empty());
    EXPECT_TRUE(crypto_.keys().serverEncryptionKey.empty());
    EXPECT_TRUE(crypto_.keys().serverVerificationKey.empty());
  }

  std::vector<uint8_t> NewRN1() { return RandomBytes(8); }

  // Plays the server's part of sending a secret: the agent's RSA key enciphers it and the 128-byte
  // result becomes 256 hex characters. The tests use it for RN1 and, with other lengths, for whole
  // session keys.
  std::u16string EncipherForAgent(const std::vector<uint8_t>& key) {
    return Hex_EncodeWide(test::OsslEncrypt(keys_.agent.get(), key));
  }

  const test::ProtocolKeys& keys_;
  AgentSettings settings_;
  CryptoContext crypto_;
  CDataProcess log_;
};

TEST_F(SessionKey, ExchangeAsTheBankServerSeesIt) {
  auto rn1 = NewRN1();
  std::u16string enc = EncipherForAgent(rn1), sign = Hex_EncodeWide(test::OsslSignSha1(keys_.serverSigning.get(), rn1));
  Exchange e;
  // The lengths count bytes, not characters: 128 goes with a text of 256 hex digits.
  ASSERT_EQ(Run(e, 128, &enc, 128, &sign), 0);
  EXPECT_EQ(e.flag, 1);
  ASSERT_EQ(e.encryptRN2.size(), 256u);
  std::vector<uint8_t> rn2;
  // Only the server's private key recovers RN2, so the agent must have enciphered it for the
  // server. The signature below is checked against the plain RN2, not its cipher text.
  ASSERT_TRUE(test::OsslDecrypt(keys_.serverEncryption.get(), Bytes(e.encryptRN2), rn2));
  ASSERT_EQ(rn2.size(), 8u);
  EXPECT_TRUE(test::OsslVerifySha1(keys_.agent.get(), rn2, Bytes(e.encryptHashRN2)));
  // The session key is RN1 followed by RN2, 8 + 8 = 16 bytes. Swapping the halves would give
  // another hash, and the two sides would no longer agree.
  std::vector<uint8_t> sessionKey = rn1;
  sessionKey.insert(sessionKey.end(), rn2.begin(), rn2.end());
  EXPECT_EQ(e.sessionKeyHash, Sha1Hex(sessionKey));
  // Finding no character outside this set shows that the hash is written in upper-case hex.
  EXPECT_EQ(e.sessionKeyHash.find_first_not_of(u"0123456789ABCDEF"), std::u16string::npos);

  // Lower-case hex is accepted as well.
  std::u16string lowerEnc = enc, lowerSign = sign;
  for (auto& c : lowerEnc) c = static_cast<char16_t>(std::tolower(c));
  for (auto& c : lowerSign) c = static_cast<char16_t>(std::tolower(c));
  Exchange lower;
  EXPECT_EQ(Run(lower, 128, &lowerEnc, 128, &lowerSign), 0);
}

TEST_F(SessionKey, ExchangeFailuresKeepPreviousValues) {
  auto rn1 = NewRN1();
  std::u16string enc = EncipherForAgent(rn1), sign = Hex_EncodeWide(test::OsslSignSha1(keys_.serverSigning.get(), rn1));
  Exchange e;
  ASSERT_EQ(Run(e, 128, &enc, 128, &sign), 0);
  // A copy of the good results, against which each failing call below is compared.
  const Exchange before = e;

  auto otherRn1 = NewRN1();
  otherRn1[7] ^= 1;
  std::u16string wrongSign = Hex_EncodeWide(test::OsslSignSha1(keys_.serverSigning.get(), otherRn1));
  std::u16string signedByAgentKey = Hex_EncodeWide(test::OsslSignSha1(keys_.agent.get(), rn1));
  std::u16string badChar = enc;
  // The hyphen makes the decoder fail, while letters past F would be let through. Replacing a
  // character keeps the length at 256, so the length checks still pass.
  badChar[10] = u'-';
  std::u16string badSignChar = sign;
  badSignChar[200] = u'/';
  // Deciphers correctly but yields 16 bytes where RN1 must have 8. The caller gets the same code
  // as for a cipher text that cannot be deciphered.
  std::u16string sixteenBytes = EncipherForAgent(RandomBytes(16));
  std::u16string garbage = Hex_EncodeWide(RandomBytes(128));
  // 252 characters are 126 bytes. Its case passes 126 as the length, so the two agree and the
  // refusal comes from the text length itself, not from a mismatch.
  std::u16string shortText = enc.substr(0, 252);
  // The flagCleared column records how far a call got. Refusals over missing texts or lengths
  // leave the flag alone; from the hex decoding onwards a failure has already set it to 0.
  struct Case {
    const char* name;
    int32_t encLen;
    const std::u16string* enc;
    int32_t signLen;
    const std::u16string* sign;
    int32_t code;
    bool flagCleared;
  } cases[] = {
      {"missing", 128, nullptr, 128, &sign, rc::kMissingText, false},
      {"enc len", 127, &enc, 128, &sign, rc::kEncLenMismatch, false},
      {"sign len", 128, &enc, 0, &sign, rc::kSignLenMismatch, false},
      {"hex length", 126, &shortText, 128, &sign, rc::kTextLength, false},
      {"enc hex char", 128, &badChar, 128, &sign, rc::kBadHexCharacter, true},
      {"garbage cipher", 128, &garbage, 128, &sign, rc::kKeyDecipherFailed, true},
      {"RN1 of 16 bytes", 128, &sixteenBytes, 128, &sign, rc::kKeyDecipherFailed, true},
      {"sign hex char", 128, &enc, 128, &badSignChar, rc::kBadHexCharacter, true},
      {"other RN1 signed", 128, &enc, 128, &wrongSign, rc::kRn1SignatureBad, true},
      {"wrong signer", 128, &enc, 128, &signedByAgentKey, rc::kRn1SignatureBad, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, because an earlier one may have cleared it and would hide whether
    // this call touched it.
    e.flag = 1;
    EXPECT_EQ(Run(e, c.encLen, c.enc, c.signLen, c.sign), c.code);
    EXPECT_EQ(e.flag, c.flagCleared ? 0 : 1);
    // A failed exchange must not replace any of the three texts, even when it has cleared the
    // flag.
    EXPECT_EQ(e.encryptRN2, before.encryptRN2);
    EXPECT_EQ(e.encryptHashRN2, before.encryptHashRN2);
    EXPECT_EQ(e.sessionKeyHash, before.sessionKeyHash);
  }
}

TEST_F(SessionKey, DesOperationsMatchOpenSsl) {
  for (size_t keyLength : {8u, 16u, 24u}) {
    SCOPED_TRACE(keyLength);
    auto key = RandomBytes(keyLength);
    std::u16string keyText = EncipherForAgent(key), hash = Sha1Hex(key);
    // Both padding situations are covered: 21 bytes are filled up to 24, while 8 bytes already
    // form a block and gain a whole one, making 16.
    auto data = RandomBytes(keyLength == 16 ? 8 : 21);
    std::u16string dataHex = Hex_EncodeWide(data), enc, dec;
    ASSERT_EQ(subDESEncipher(crypto_, log_, &hash, &keyText, static_cast<int32_t>(data.size()), &dataHex, enc), 0);
    ExpectWiped();
    std::vector<uint8_t> osslKey = key;
    if (keyLength == 8) osslKey.insert(osslKey.end(), key.begin(), key.end());  // K1,K1 two-key = DES
    EXPECT_EQ(enc, Hex_EncodeWide(test::OsslTdeaCbc(osslKey, data, true)));
    if (keyLength == 16) {
      // 8 data bytes plus a full padding block are 16 bytes, hence 32 hex characters.
      EXPECT_EQ(enc.size(), 32u);
    }
    // The length is again in bytes, half the hex text. Getting the original hex back also shows
    // that the padding was removed.
    ASSERT_EQ(subDESDecipher(crypto_, log_, &hash, &keyText, static_cast<int32_t>(enc.size() / 2), &enc, dec), 0);
    EXPECT_EQ(dec, dataHex);
  }
}

TEST_F(SessionKey, SessionKeyChecksAndCodes) {
  auto key = RandomBytes(16);
  std::u16string keyText = EncipherForAgent(key), hash = Sha1Hex(key), out;
  std::u16string eight = u"0011223344556677";
  // Too long for the cipher operations, yet accepted by subVerifySessionKeyHash further down, so
  // the two must not share one length rule.
  auto key32 = RandomBytes(32);
  std::u16string key32Text = EncipherForAgent(key32), hash32 = Sha1Hex(key32);
  std::u16string emptyKeyText = EncipherForAgent({}), emptyHash = Sha1Hex({});
  std::u16string wrongHash = Sha1Hex(RandomBytes(16)), badHash = hash;
  badHash[0] = u'*';
  // G and X decode without error, so the hyphen is what fails. The 18 characters agree with the 9
  // bytes given, which lets the call get past the length check.
  std::u16string badData = u"00112233445566GX-0";
  // Its length agrees with the 1025 bytes given in the table, so the refusal is due to the size of
  // the text.
  std::u16string data2050(2050, u'0');

  struct Case {
    const char* name;
    const std::u16string* hash;
    const std::u16string* key;
    int32_t dataLen;
    const std::u16string* data;
    int32_t code;
  } cases[] = {
      {"missing", &hash, nullptr, 8, &eight, rc::kMissingText},
      {"32-byte key", &hash32, &key32Text, 8, &eight, rc::kKeyDecipherFailed},
      {"empty key", &emptyHash, &emptyKeyText, 8, &eight, rc::kKeyDecipherFailed},
      {"hash mismatch", &wrongHash, &keyText, 8, &eight, rc::kKeyHashMismatch},
      {"hash hex", &badHash, &keyText, 8, &eight, rc::kBadHexCharacter},
      {"data len", &hash, &keyText, 7, &eight, rc::kBadParameter},
      {"2050 characters", &hash, &keyText, 1025, &data2050, rc::kBadParameter},
      {"data hex", &hash, &keyText, 9, &badData, rc::kBadHexCharacter},
  };
  // Both directions share the same checks, so each row must give the same code for enciphering and
  // deciphering.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(subDESEncipher(crypto_, log_, c.hash, c.key, c.dataLen, c.data, out), c.code);
    EXPECT_EQ(subDESDecipher(crypto_, log_, c.hash, c.key, c.dataLen, c.data, out), c.code);
    ExpectWiped();
  }
  // Deciphering data whose last plain byte is above 8.
  auto bad = test::OsslTdeaCbc(key, std::vector<uint8_t>(16, 0x09), true);
  // Sixteen bytes of 0x09 encipher to 24 with padding. Dropping the last block leaves a text whose
  // final plain byte is 0x09, which cannot be a padding count for 8-byte blocks. CBC lets the
  // first two blocks be deciphered without the third.
  std::u16string badHex = Hex_EncodeWide(std::span(bad).first(16));
  EXPECT_EQ(subDESDecipher(crypto_, log_, &hash, &keyText, 16, &badHex, out), rc::kCipherFailed);

  // Here the key comes before the hash, the reverse of subDESEncipher and subDESDecipher. Both are
  // pointers to the same type, so the compiler does not notice a swap.
  EXPECT_EQ(subVerifySessionKeyHash(crypto_, log_, &keyText, &hash), 0);
  EXPECT_EQ(subVerifySessionKeyHash(crypto_, log_, &key32Text, &hash32), 0);  // any multiple of 8
  EXPECT_EQ(subVerifySessionKeyHash(crypto_, log_, &emptyKeyText, &emptyHash), rc::kKeyDecipherFailed);
  // A wrong hash gives kFailed here, where the cipher operations answer kKeyHashMismatch.
  EXPECT_EQ(subVerifySessionKeyHash(crypto_, log_, &keyText, &wrongHash), rc::kFailed);
  // 38 characters are 19 hash bytes and 250 are 125 key bytes. Either one being short gives the
  // same code.
  std::u16string shortHash = hash.substr(0, 38), shortKey = keyText.substr(0, 250);
  EXPECT_EQ(subVerifySessionKeyHash(crypto_, log_, &keyText, &shortHash), rc::kVerifyHashHexLength);
  EXPECT_EQ(subVerifySessionKeyHash(crypto_, log_, &shortKey, &hash), rc::kVerifyHashHexLength);
  EXPECT_EQ(subVerifySessionKeyHash(crypto_, log_, nullptr, &hash), rc::kMissingText);
  ExpectWiped();
}

TEST_F(SessionKey, BinEncipherAndDecipherText) {
  auto key = RandomBytes(24);
  std::u16string keyText = EncipherForAgent(key), hash = Sha1Hex(key), text;
  auto bytes = RandomBytes(1000);
  // Takes raw bytes and returns Base64 text, whereas the DES operations use hex on both sides.
  ASSERT_EQ(subBinEncipher(crypto_, log_, &hash, &keyText, bytes, text), 0);
  // Two-key TDEA with the first 16 bytes, whatever the key length.
  std::string expected = Base64_Encode(test::OsslTdeaCbc({key.begin(), key.begin() + 16}, bytes, true));
  // Base64 is plain ASCII, so widening it character by character is exact.
  EXPECT_EQ(text, std::u16string(expected.begin(), expected.end()));

  auto key16 = RandomBytes(16);
  std::u16string key16Text = EncipherForAgent(key16), hash16 = Sha1Hex(key16);
  // The zero ends the text, so the x after it must not appear in the result.
  std::vector<uint8_t> narrow{'A', 'B', 'C', 'D', 'E', 0, 'x'};
  // UTF-16 text is recognised by zero second and fourth bytes.
  std::vector<uint8_t> wide{'A', 0, 'B', 0, 0x2D, 0x4E, 0, 0, 'x', 0};
  for (auto [plain, expectedText] :
       {std::pair{narrow, std::u16string(u"ABCDE")}, std::pair{wide, std::u16string(u"AB\u4E2D")}}) {
    std::u16string cipherHex = Hex_EncodeWide(test::OsslTdeaCbc(key16, plain, true));
    // Key first, then hash, as in subVerifySessionKeyHash.
    ASSERT_EQ(subDESDecipherText(crypto_, log_, &key16Text, &hash16, static_cast<int32_t>(cipherHex.size() / 2),
                                 &cipherHex, text),
              0);
    EXPECT_EQ(text, expectedText);
  }
  // The 7 bytes of narrow are padded to 8, which matches the length passed below. Only the hash,
  // at 39 characters, is wrong.
  std::u16string cipherHex = Hex_EncodeWide(test::OsslTdeaCbc(key16, narrow, true)), shortHash = hash16.substr(1);
  EXPECT_EQ(subDESDecipherText(crypto_, log_, &key16Text, &shortHash, 8, &cipherHex, text), rc::kTextLength);
  ExpectWiped();
}

}  // namespace
}  // namespace zk::crypto
