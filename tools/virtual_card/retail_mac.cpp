#include "retail_mac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace zk::vcard {
namespace {

constexpr size_t kBlock = 8;
constexpr size_t kKeyLength = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// One block through two-key TDEA in ECB (EDE: E(k1) D(k2) E(k1)); with k1 = k2
// this is single DES, which keeps us on OpenSSL's default provider.
bool EdeBlock(const uint8_t* key16, const uint8_t* in, uint8_t* out) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_des_ede_ecb(), nullptr, key16, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out, &len, in, static_cast<int>(kBlock)) == 1 &&
            len == static_cast<int>(kBlock);
  return ok;
}

}  // namespace

std::optional<std::array<uint8_t, 8>> RetailMac(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  if (key.size() != kKeyLength) return std::nullopt;
  std::array<uint8_t, kKeyLength> left{};   // KL || KL: single DES under KL
  std::array<uint8_t, kKeyLength> whole{};  // KL || KR: the final EDE step
  for (size_t i = 0; i < kBlock; ++i) {
    left[i] = left[kBlock + i] = key[i];
    whole[i] = key[i];
    whole[kBlock + i] = key[kBlock + i];
  }
  std::vector<uint8_t> padded(data.begin(), data.end());
  padded.push_back(0x80);
  while (padded.size() % kBlock != 0) padded.push_back(0x00);

  std::array<uint8_t, kBlock> chain{};
  std::array<uint8_t, kBlock> input{};
  bool ok = true;
  size_t blocks = padded.size() / kBlock;
  for (size_t b = 0; ok && b < blocks; ++b) {
    for (size_t i = 0; i < kBlock; ++i) input[i] = chain[i] ^ padded[b * kBlock + i];
    ok = EdeBlock(b + 1 < blocks ? left.data() : whole.data(), input.data(), chain.data());
  }
  OPENSSL_cleanse(left.data(), left.size());
  OPENSSL_cleanse(whole.data(), whole.size());
  OPENSSL_cleanse(input.data(), input.size());
  OPENSSL_cleanse(padded.data(), padded.size());
  if (!ok) return std::nullopt;
  return chain;
}

}  // namespace zk::vcard
