// Crypto benchmark: subBinEncipher of 640 KiB against OpenSSL's two-key
// TDEA-CBC on the same bytes, one agent-key decipher against OpenSSL's RSA
// private decrypt with the same key (limit 1.3 each), and the agent-key
// decipher of valid against invalid cipher texts side by side (limit 1.05).
// Prints each time and ratio; exits 1 when a ratio is above its limit. Keys
// are generated per run.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "bench_timing.h"
#include "crypto/crypto_context.h"
#include "crypto/rsa_operations.h"
#include "crypto/session_key.h"
#include "crypto/sha1_digest.h"
#include "crypto/text_codecs.h"
#include "crypto_test_support.h"

namespace {

using namespace zk;
namespace ct = zk::crypto::test;
using namespace zk::crypto;

constexpr double kRatioLimit = 1.3;
constexpr double kTimingRatioLimit = 1.05;  // valid against invalid cipher texts
constexpr size_t kFileBytes = size_t{640} * 1024;

bool Report(const char* name, double ours, double reference) {
  double ratio = ours / reference;
  std::printf("%-44s ours %10.1f us  openssl %10.1f us  ratio %.2f %s\n", name, ours, reference, ratio,
              ratio <= kRatioLimit ? "ok" : "ABOVE LIMIT");
  return ratio <= kRatioLimit;
}

// Times one decipher over each of `texts` in turn, best of 9 rounds.
double DecipherTime(const KeyBuffers& keys, const std::vector<std::vector<uint8_t>>& texts, int expected) {
  SecureBytes plain;
  bool allExpected = true;
  double time = BestMicrosPerCall(
      [&] {
        for (const auto& text : texts)
          allExpected = (RSA_Asn1KeyDecipher(keys, plain, text) == expected) && allExpected;
      },
      40, 9);
  if (!allExpected) std::fprintf(stderr, "a decipher gave an unexpected code\n");
  return time / static_cast<double>(texts.size());
}

bool ReportValidInvalid(CryptoContext& crypto, EVP_PKEY* agent) {
  std::vector<std::vector<uint8_t>> valid, invalid;
  for (int i = 0; i < 8; ++i) {
    valid.push_back(ct::OsslEncrypt(agent, ct::RandomBytes(16)));
    auto x = ct::RandomBytes(128);
    x[0] &= 0x3F;  // below any 1024-bit modulus
    if (x[1] == 0x02) x[1] = 0x03;
    invalid.push_back(x);
  }
  LoadedKeys loaded(crypto);
  double validTime = DecipherTime(loaded.keys(), valid, 0);
  double invalidTime = DecipherTime(loaded.keys(), invalid, -9);
  double ratio = std::max(validTime, invalidTime) / std::min(validTime, invalidTime);
  std::printf("%-44s valid %9.1f us  invalid %9.1f us  ratio %.3f %s\n", "RSA_Asn1KeyDecipher valid vs invalid",
              validTime, invalidTime, ratio, ratio <= kTimingRatioLimit ? "ok" : "ABOVE LIMIT");
  return ratio <= kTimingRatioLimit;
}

}  // namespace

int main() {
  EVP_PKEY* agent = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
  EVP_PKEY* serverEnc = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
  EVP_PKEY* serverSign = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
  AgentSettings settings;
  settings.blobKey = ct::RandomBytes(16);
  settings.agentPrivateKeyBlob = ct::MakeBlob(ct::PrivateDer(agent), settings.blobKey);
  settings.serverEncryptionKeyBlob = ct::MakeBlob(ct::PublicDer(serverEnc), settings.blobKey);
  settings.serverVerificationKeyBlob = ct::MakeBlob(ct::PublicDer(serverSign), settings.blobKey);
  auto crypto = CreateCryptoContext(settings);
  CDataProcess log;

  // 1. subBinEncipher of 640 KiB (session-key check, TDEA, base64 included).
  auto sessionKey = ct::RandomBytes(16);
  std::u16string keyText = Hex_EncodeWide(ct::OsslEncrypt(agent, sessionKey));
  Sha1Digest digest;
  SHA1_Digest(sessionKey, digest);
  std::u16string hashText = Hex_EncodeWide(digest);
  auto file = ct::RandomBytes(kFileBytes);
  std::u16string text;
  if (subBinEncipher(*crypto, log, &hashText, &keyText, file, text) != 0) {
    std::fprintf(stderr, "subBinEncipher failed\n");
    return 2;
  }
  std::string expected = Base64_Encode(ct::OsslTdeaCbc(sessionKey, file, true));
  if (text != std::u16string(expected.begin(), expected.end())) {
    std::fprintf(stderr, "subBinEncipher disagrees with OpenSSL\n");
    return 2;
  }
  double ours = BestMicrosPerCall([&] { subBinEncipher(*crypto, log, &hashText, &keyText, file, text); }, 5, 7);
  double reference = BestMicrosPerCall([&] { ct::OsslTdeaCbc(sessionKey, file, true); }, 5, 7);
  bool ok = Report("subBinEncipher 640 KiB vs TDEA2-CBC", ours, reference);

  // 2. One agent-key decipher with the loaded key vs EVP_PKEY_decrypt.
  auto cipher = ct::OsslEncrypt(agent, ct::RandomBytes(8));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(agent, nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  std::vector<uint8_t> plainOut(128);
  {
    LoadedKeys loaded(*crypto);
    SecureBytes plain;
    ours = BestMicrosPerCall([&] { RSA_Asn1KeyDecipher(loaded.keys(), plain, cipher); }, 200, 7);
  }
  reference = BestMicrosPerCall(
      [&] {
        size_t n = plainOut.size();
        EVP_PKEY_decrypt(ctx, plainOut.data(), &n, cipher.data(), cipher.size());
      },
      200, 7);
  ok = Report("RSA_Asn1KeyDecipher vs EVP_PKEY_decrypt", ours, reference) && ok;
  EVP_PKEY_CTX_free(ctx);

  // 3. Valid against invalid cipher texts under the agent key: the time must
  // not tell them apart (no second CRT attempt, constant-time unpadding).
  // Invalid ones are random numbers below the modulus (almost never type 2).
  ok = ReportValidInvalid(*crypto, agent) && ok;
  EVP_PKEY_free(agent);
  EVP_PKEY_free(serverEnc);
  EVP_PKEY_free(serverSign);
  return ok ? 0 : 1;
}
