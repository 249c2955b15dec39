/*
 * Fills 8-byte and 16-byte blocks with random bytes, replacing zero bytes one at a time and then
 * setting parity. The work happens in a local block, so output receives either a finished block or
 * zeros.
 */
#include "crypto/random_block.h"

#include <openssl/rand.h>

#include <bit>

#include "base/return_codes.h"
#include "base/secure_bytes.h"

namespace zk::crypto {
namespace {

bool FreshNonZeroByte(uint8_t& out) {
  // At most a few rounds: each byte is zero with probability 1/256.
  for (;;) {
    if (RAND_bytes(&out, 1) != 1) return false;
    if (out != 0) return true;
  }
}

}  // namespace

int GenRandomBlock(std::span<uint8_t, kRandomBlockBytes> output, std::string_view seed, uint8_t parityMode) {
  if (seed.size() >= kRandomSeedBytes) RAND_seed(seed.data(), static_cast<int>(kRandomSeedBytes));
  SecureArray<kRandomBlockBytes> block;
  bool ok = RAND_bytes(block.data(), static_cast<int>(kRandomBlockBytes)) == 1;
  for (size_t i = 0; ok && i < kRandomBlockBytes; ++i) {
    if (block[i] == 0) ok = FreshNonZeroByte(block[i]);
    // Flipping the low bit corrects the bit count. Under odd parity 0x03 (two bits) becomes 0x02,
    // while 0x01 already has one bit and stays, so no zero byte arises.
    if (parityMode == kParityOdd && std::popcount(block[i]) % 2 == 0) block[i] ^= 1;
    if (parityMode == kParityEven && std::popcount(block[i]) % 2 == 1) block[i] ^= 1;
  }
  if (!ok) {
    for (auto& b : output) b = 0;
    return rc::kFailed;
  }
  for (size_t i = 0; i < kRandomBlockBytes; ++i) output[i] = block[i];
  return 0;
}

int GenRandomBlock16(std::span<uint8_t, 2 * kRandomBlockBytes> output, uint8_t parityMode) {
  int code = GenRandomBlock(output.first<kRandomBlockBytes>(), parityMode);
  if (code == 0) code = GenRandomBlock(output.last<kRandomBlockBytes>(), parityMode);
  // A failure in the second half also clears the good first half.
  if (code != 0)
    for (auto& b : output) b = 0;
  return code;
}

}  // namespace zk::crypto
