/*
 * Supplies the flow tests with hex text for expected APDUs, and with a session whose random key
 * comes both enciphered under the agent key and as a digest.
 */
#include "flow_fixture.h"

#include <openssl/sha.h>

#include "crypto/text_codecs.h"

namespace zk::transactions {
namespace testing {

std::string HexOf(std::string_view text) {
  return crypto::Hex_Encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

SessionFixture::SessionFixture() {
  const auto& keys = crypto::test::SharedKeys();
  crypto = crypto::CreateCryptoContext(crypto::test::MakeSettings(keys));
  key = crypto::test::RandomBytes(16);
  std::string cipher = crypto::test::ToHex(crypto::test::OsslEncrypt(keys.agent.get(), key));
  keyText.assign(cipher.begin(), cipher.end());
  // The digest covers the 16 raw key bytes, not their hex text.
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(key.data(), key.size(), digest);
  std::string hash = crypto::test::ToHex(std::vector<uint8_t>(digest, digest + SHA_DIGEST_LENGTH));
  hashText.assign(hash.begin(), hash.end());
}

}  // namespace testing

}  // namespace zk::transactions
