/*
 * Test-side helpers that play the bank and the card reader around a dialog. A SessionKey makes a
 * random key and its two published texts. Tests encipher page values with it, then read back what
 * the dialog returned through ReadEncResult and ReadEncPwd. The caption helpers find which key
 * shows a character, and FakeCard answers from its readers list while recording the reader names
 * it was asked about.
 */
#include "ui_test_support.h"

#include "crypto/key_table.h"
#include "crypto/sha1_digest.h"
#include "crypto/text_codecs.h"
#include "crypto_test_support.h"

namespace zk::ui::test {
namespace {

// Low byte first: u'1' (0x0031) becomes 31 00.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// from and to count bytes, not characters. With to = 80 the last pair starts at byte 78, which
// gives 40 characters; an odd last byte is dropped.
std::u16string FromUtf16Bytes(const std::vector<uint8_t>& bytes, size_t from = 0, size_t to = SIZE_MAX) {
  std::u16string text;
  for (size_t i = from; i + 1 < bytes.size() && i + 1 < to; i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return text;
}

}  // namespace

SessionKey::SessionKey() : key(crypto::test::RandomBytes(16)) {
  keyText = crypto::Hex_EncodeWide(crypto::test::OsslEncrypt(crypto::test::SharedKeys().agent.get(), key));
  crypto::Sha1Digest d;
  crypto::SHA1_Digest(key, d);
  hashText = crypto::Hex_EncodeWide(d);
}

std::u16string SessionKey::Encipher(const std::u16string& text) const {
  return crypto::Hex_EncodeWide(crypto::test::OsslTdeaCbc(key, Utf16Bytes(text), true));
}

BankView ReadEncResult(const SessionKey& key, const std::vector<uint8_t>& encResult) {
  // One chain: the 80 bytes of table text carry no padding, the record does.
  std::vector<uint8_t> plain = crypto::test::OsslTdeaCbc(key.key, encResult, false);
  BankView view;
  view.table = FromUtf16Bytes(plain, 0, 80);
  view.record = FromUtf16Bytes(plain, 80);
  return view;
}

std::u16string ReadEncPwd(const SessionKey& key, const std::u16string& hex) {
  std::vector<uint8_t> cipher;
  crypto::Hex_DecodeWide(hex, cipher);
  return FromUtf16Bytes(crypto::test::OsslTdeaCbc(key.key, cipher, false));
}

std::vector<char16_t> CaptionCharacters(crypto::CryptoContext& crypto, const PinPadModel& model) {
  std::vector<char16_t> out;
  const auto& captions = model.keyCaptions();
  for (int k = 0; k < static_cast<int>(captions.size()); ++k) {
    std::u16string text;
    crypto::UnsealDisplayText(crypto, model.keypad().captionKeyChoice(k), captions[static_cast<size_t>(k)], text);
    // An empty caption still takes a slot, so the index in out stays equal to the key position
    // that KeyShowing returns.
    out.push_back(text.empty() ? u'\0' : text[0]);
  }
  return out;
}

int KeyShowing(crypto::CryptoContext& crypto, const PinPadModel& model, char16_t ch) {
  auto chars = CaptionCharacters(crypto, model);
  for (size_t k = 0; k < chars.size(); ++k)
    if (chars[k] == ch) return static_cast<int>(k);
  return -1;
}

int32_t FakeCard::ListReaders(std::u16string& text, int& count) {
  if (listFails) return -1;  // as subListReadersOnlyChar reports a failed listing
  count = 0;
  for (const auto& r : readers) {
    // Adds to the caller's text without clearing it; two readers A and B give "A;B;".
    text += r.name + u";";
    ++count;
  }
  return 0;
}

int32_t FakeCard::ListAccounts(const std::u16string& reader, std::u16string& text, int& homeFlag) {
  // Recorded before the lookup, so a test also sees calls for unknown readers or readers without a
  // card.
  listedFor.push_back(reader);
  text.clear();
  homeFlag = 0;
  for (const auto& r : readers) {
    if (r.name != reader) continue;
    if (!r.card) return 0x1404;
    text = r.accounts;
    homeFlag = r.home ? 1 : 0;
    return 0;
  }
  return 0x1404;
}

int32_t FakeCard::VerifyPin(const SecureChars& pin, const std::u16string& reader) {
  verifiedOn.push_back(reader);
  for (const auto& r : readers) {
    if (r.name != reader) continue;
    if (!r.card) return 0x1404;
    // A wrong PIN gives the same code however often it is tried; no try counter is kept.
    return std::u16string(pin.begin(), pin.end()) == r.pin ? 0 : 0x63C2;
  }
  return 0x1404;
}

}  // namespace zk::ui::test
