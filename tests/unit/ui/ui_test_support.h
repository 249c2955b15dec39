// A deployment's crypto context, a session key the bank holds, the bank's
// view of what a dialog returns, and recording message boxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/message_box.h"
#include "crypto/crypto_context.h"
#include "ui/pin_pad_model.h"

namespace zk::ui::test {

class RecordingBoxes final : public MessageBoxes {
 public:
  RecordingBoxes() { SetMessageBoxes(this); }
  ~RecordingBoxes() override { SetMessageBoxes(nullptr); }
  void ShowMessage(const std::u16string& text) override { shown.push_back(text); }
  std::vector<std::u16string> shown;
};

struct SessionKey {
  SessionKey();
  std::vector<uint8_t> key;  // 16 bytes, as the bank holds it
  std::u16string keyText;    // enciphered under the agent key, hex
  std::u16string hashText;   // SHA-1, hex
  // Hex text of a value enciphered as the page's server would (padded CBC,
  // zero IV, the UTF-16 bytes of the text).
  std::u16string Encipher(const std::u16string& text) const;
};

// The bank's reading of the enciphered result: the 40-character table text
// and the clear-data record, deciphered as one chain.
struct BankView {
  std::u16string table;
  std::u16string record;
};
BankView ReadEncResult(const SessionKey& key, const std::vector<uint8_t>& encResult);
// The password as the bank deciphers encPwd.
std::u16string ReadEncPwd(const SessionKey& key, const std::u16string& hex);

// The key positions (0..35) by the character their caption shows, from the
// sealed captions (as the controls unseal them to draw).
std::vector<char16_t> CaptionCharacters(crypto::CryptoContext& crypto, const PinPadModel& model);
int KeyShowing(crypto::CryptoContext& crypto, const PinPadModel& model, char16_t ch);

class FakeCard final : public DialogCard {
 public:
  struct Reader {
    std::u16string name;
    bool card = false;
    bool home = false;
    std::u16string accounts;  // "acct;acct;"
    std::u16string pin = u"123456";
  };
  std::vector<Reader> readers;
  std::vector<std::u16string> listedFor;
  std::vector<std::u16string> verifiedOn;
  bool listFails = false;

  int32_t ListReaders(std::u16string& text, int& count) override;
  int32_t ListAccounts(const std::u16string& reader, std::u16string& text, int& homeFlag) override;
  int32_t VerifyPin(const SecureChars& pin, const std::u16string& reader) override;
};

}  // namespace zk::ui::test
