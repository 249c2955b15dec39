/*
 * Runs DES and TDEA by pushing whole 8-byte blocks through one ECB engine, TdeaBlocks, and doing
 * the chaining around it by hand. Enciphering builds its result in a wiped local buffer and copies
 * it out after the last block. The decipher calls meet in one CBC routine, followed by a padding
 * step that works from the caller's input length rather than the rounded-up block length. An
 * engine that could not be set up must be caught through ok() before any block is run.
 */
#include "crypto/des_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/openssl_handles.h"
#include "base/return_codes.h"

namespace zk::crypto {
namespace {

constexpr size_t kEdeKeyBytes = 24;
constexpr uint8_t kMaxPadding = 8;

// A failed fetch leaves the static pointer null for the rest of the process, and each later
// TdeaBlocks then reports not ok.
const EVP_CIPHER* EdeEcbCipher() {
  // Fetched once; single DES runs as K1,K1,K1 and two-key TDEA as K1,K2,K1,
  // so the default provider's three-key cipher serves every variant.
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr);
  return cipher;
}

// One key schedule in one direction; blocks go through it in ECB and the
// chaining is done here.
class TdeaBlocks {
 public:
  // Any failure leaves ctx_ null, which ok() reports; Run does not test it again. A key may be
  // longer than its variant needs: variant 1 needs 8 * 2 = 16 bytes and ignores the rest.
  TdeaBlocks(std::span<const uint8_t> key, uint8_t variant, bool encipher) {
    size_t needed = kDesKeyBytes * (static_cast<size_t>(variant) + 1);
    if (variant > kKeyThreeKeyTdea || key.size() < needed || !EdeEcbCipher()) return;
    SecureArray<kEdeKeyBytes> ede;
    const uint8_t* k1 = key.data();
    // EDE with three equal keys cancels down to one DES pass, which is how variant 0 works here.
    // For variant 1, K1 is bytes 0..7, K2 is bytes 8..15 and K3 is K1 again.
    const uint8_t* k2 = variant == kKeySingleDes ? k1 : key.data() + 8;
    const uint8_t* k3 = variant == kKeyThreeKeyTdea ? key.data() + 16 : k1;
    std::memcpy(ede.data(), k1, 8);
    std::memcpy(ede.data() + 8, k2, 8);
    std::memcpy(ede.data() + 16, k3, 8);
    ctx_.reset(EVP_CIPHER_CTX_new());
    // With EVP padding left on, deciphering would hold back the last block for a final call that
    // is never made, and the length check in Run would fail.
    bool ok = ctx_ &&
              EVP_CipherInit_ex2(ctx_.get(), EdeEcbCipher(), ede.data(), nullptr, encipher ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) == 1;
    if (!ok) ctx_.reset();
  }

  bool ok() const { return ctx_ != nullptr; }

  // count whole blocks; in and out may be the same buffer.
  bool Run(const uint8_t* in, uint8_t* out, size_t count) {
    // Zero blocks count as success without calling EVP. The int cast below holds because callers
    // keep a run within kMaxRunBytes, 2^30, which fits an int.
    if (count == 0) return true;
    int outLength = 0;
    return EVP_CipherUpdate(ctx_.get(), out, &outLength, in, static_cast<int>(count * kDesBlock)) == 1 &&
           static_cast<size_t>(outLength) == count * kDesBlock;
  }

 private:
  ossl::CipherCtx ctx_;
};

// Largest input one EVP call takes in this file (a multiple of the block).
constexpr size_t kMaxRunBytes = size_t{1} << 30;

void XorBlock(uint8_t* target, const uint8_t* with) {
  for (size_t i = 0; i < kDesBlock; ++i) target[i] ^= with[i];
}

// CBC decipher over ceil(n/8) blocks; the partial last block reads as if
// zero-filled. Output is resized to the whole-block length.
template <typename Bytes>
int CbcDecipher(std::span<const uint8_t> input, std::span<const uint8_t> iv, std::span<const uint8_t> key,
                uint8_t variant, Bytes& output) {
  // Rounds up: 13 bytes give (13 + 7) / 8 = 2 blocks. Callers must have checked that the initial
  // value has 8 bytes, since this function does not.
  size_t blocks = (input.size() + kDesBlock - 1) / kDesBlock;
  if (blocks * kDesBlock > kMaxRunBytes) return rc::kMissingArgument;
  TdeaBlocks engine(key, variant, false);
  if (!engine.ok()) return rc::kMissingArgument;
  // The cipher text stays in its own buffer because the XOR loop still needs each previous cipher
  // block after the plain text has been produced.
  SecureBytes work(blocks * kDesBlock, 0);
  if (!input.empty()) std::memcpy(work.data(), input.data(), std::min(input.size(), work.size()));
  Bytes plain(work.size(), 0);
  // All blocks can go through in one call, as a CBC decipher chains on cipher text that is already
  // known.
  if (!engine.Run(work.data(), plain.data(), blocks)) return rc::kMissingArgument;
  for (size_t b = 0; b < blocks; ++b) {
    const uint8_t* chain = b == 0 ? iv.data() : work.data() + (b - 1) * kDesBlock;
    XorBlock(plain.data() + b * kDesBlock, chain);
  }
  output.swap(plain);
  return 0;
}

// Padding removal: only the last plain byte counts. The plain length starts
// as the given length (which may be shorter than the whole blocks).
template <typename Bytes>
int RemovePadding(Bytes& plain, size_t length) {
  // Returning early also keeps plain[length - 1] from indexing before the start.
  if (length == 0) {
    plain.clear();
    return 0;
  }
  // With length 13 this reads plain[12], even though 16 bytes were deciphered. For length 16, a
  // last byte of 3 leaves 13 bytes, 0 removes nothing, and 9 is refused with the buffer unchanged.
  uint8_t pad = plain[length - 1];
  if (pad > kMaxPadding || pad > length) return rc::kBadPadding;
  plain.resize(length - pad);
  return 0;
}

bool NeedsInitialValue(uint8_t mode) { return mode != kModeEcb; }

}  // namespace

// Goes through a local block, so input and output may overlap. Only the first 8 bytes of each
// buffer take part.
int DES_BlockEncipher(std::span<const uint8_t> input, std::span<const uint8_t> key, std::span<uint8_t> output) {
  if (input.size() < kDesBlock || output.size() < kDesBlock || key.size() < kDesKeyBytes) return rc::kMissingArgument;
  TdeaBlocks engine(key, kKeySingleDes, true);
  SecureArray<kDesBlock> block;
  std::copy_n(input.begin(), kDesBlock, block.begin());
  if (!engine.ok() || !engine.Run(block.data(), block.data(), 1)) return rc::kMissingArgument;
  std::copy(block.begin(), block.end(), output.begin());
  return 0;
}

int DES_BlockDecipher(std::span<const uint8_t> input, std::span<const uint8_t> key, std::span<uint8_t> output) {
  if (input.size() < kDesBlock || output.size() < kDesBlock || key.size() < kDesKeyBytes) return rc::kMissingArgument;
  TdeaBlocks engine(key, kKeySingleDes, false);
  SecureArray<kDesBlock> block;
  std::copy_n(input.begin(), kDesBlock, block.begin());
  if (!engine.ok() || !engine.Run(block.data(), block.data(), 1)) return rc::kMissingArgument;
  std::copy(block.begin(), block.end(), output.begin());
  return 0;
}

int DES_Encipher(std::span<const uint8_t> input, std::vector<uint8_t>& output, std::span<const uint8_t> key,
                 uint8_t keyVariant, uint8_t mode, std::span<const uint8_t> initialValue) {
  // Checked ahead of the length, so a call with both problems gets kMissingArgument.
  if (NeedsInitialValue(mode) && initialValue.size() < kDesBlock) return rc::kMissingArgument;
  if ((mode == kModeEcb || mode == kModeCbcNoPadding) && input.size() % kDesBlock != 0)
    return rc::kLengthNotBlockMultiple;
  if (input.size() > kMaxRunBytes) return rc::kMissingArgument;
  TdeaBlocks engine(key, keyVariant, true);
  if (!engine.ok()) return rc::kMissingArgument;

  const size_t n = input.size();
  const size_t whole = n / kDesBlock;
  SecureBytes out;  // holds plain text until every block is enciphered
  SecureArray<kDesBlock> reg;
  if (NeedsInitialValue(mode)) std::copy_n(initialValue.begin(), kDesBlock, reg.begin());

  switch (mode) {
    case kModeEcb:
      out.assign(input.begin(), input.end());
      if (!engine.Run(out.data(), out.data(), whole)) return rc::kMissingArgument;
      break;
    case kModeCbcPadded:
    case kModeCbcNoPadding: {
      // Padding adds 1 to 8 bytes, a full block when the input is already aligned: 13 bytes become
      // 16 with pad 3, 16 become 24 with pad 8, and 0 become 8 with pad 8.
      size_t total = mode == kModeCbcPadded ? whole * kDesBlock + kDesBlock : n;
      out.resize(total);
      std::copy(input.begin(), input.end(), out.begin());
      if (mode == kModeCbcPadded) {
        uint8_t pad = static_cast<uint8_t>(kDesBlock - n % kDesBlock);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), pad);
      }
      // The chain starts at the initial value and then points into out, so out must not be resized
      // inside the loop. Blocks run singly because each one needs the cipher text before it.
      uint8_t* chain = reg.data();
      for (size_t b = 0; b < total / kDesBlock; ++b) {
        uint8_t* block = out.data() + b * kDesBlock;
        XorBlock(block, chain);
        if (!engine.Run(block, block, 1)) return rc::kMissingArgument;
        chain = block;
      }
      break;
    }
    // The register is enciphered at every eighth byte and then overwritten with cipher bytes, so
    // at the next boundary it holds the previous cipher block. The length is kept: 13 bytes run
    // the engine at i = 0 and i = 8.
    case kModeCfb:
      out.resize(n);
      for (size_t i = 0; i < n; ++i) {
        size_t at = i % kDesBlock;
        if (at == 0 && !engine.Run(reg.data(), reg.data(), 1)) return rc::kMissingArgument;
        out[i] = input[i] ^ reg[at];
        reg[at] = out[i];
      }
      break;
    // Here the register never takes in data, so the key stream depends on the key and initial
    // value alone, and the same call on the cipher text restores the plain text.
    default:  // OFB
      out.resize(n);
      for (size_t i = 0; i < n; ++i) {
        size_t at = i % kDesBlock;
        if (at == 0 && !engine.Run(reg.data(), reg.data(), 1)) return rc::kMissingArgument;
        out[i] = input[i] ^ reg[at];
      }
      break;
  }
  output.assign(out.begin(), out.end());
  return 0;
}

namespace {
template <typename Bytes>
int DesDecipherInto(std::span<const uint8_t> initialValue, std::span<const uint8_t> input, std::span<const uint8_t> key,
                    Bytes& output, uint8_t keyVariant) {
  if (initialValue.size() < kDesBlock) return rc::kMissingArgument;
  Bytes plain;
  int code = CbcDecipher(input, initialValue, key, keyVariant, plain);
  if (code != 0) return code;
  // The swap below happens even when the padding is bad, which is how the caller gets the raw
  // plain text along with the error code.
  code = RemovePadding(plain, input.size());
  output.swap(plain);
  return code;
}
}  // namespace

int DES_Decipher(std::span<const uint8_t> initialValue, std::span<const uint8_t> input, std::span<const uint8_t> key,
                 std::vector<uint8_t>& output, uint8_t keyVariant) {
  return DesDecipherInto(initialValue, input, key, output, keyVariant);
}

int DES_Decipher(std::span<const uint8_t> initialValue, std::span<const uint8_t> input, std::span<const uint8_t> key,
                 SecureBytes& output, uint8_t keyVariant) {
  return DesDecipherInto(initialValue, input, key, output, keyVariant);
}

namespace {
template <typename Bytes>
int Tdes2DecipherInto(std::span<const uint8_t> input, std::span<const uint8_t> initialValue,
                      std::span<const uint8_t> key, Bytes& output, uint8_t mode) {
  if (initialValue.size() < kDesBlock || key.size() < 2 * kDesKeyBytes) return rc::kMissingArgument;
  // Comes after the argument check, so a short key is reported even for a mode that would do
  // nothing.
  if (mode != kModeCbcPadded && mode != kModeCbcNoPadding) return 0;
  Bytes plain;
  int code = CbcDecipher(input, initialValue, key, kKeyTwoKeyTdea, plain);
  if (code != 0) return code;
  if (mode == kModeCbcPadded) {
    code = RemovePadding(plain, input.size());
  } else {
    // Drops the tail that came from zero-filling: 13 input bytes decipher to 16 and are cut back
    // to 13.
    plain.resize(input.size());
  }
  output.swap(plain);
  return code;
}
}  // namespace

int TDES2_Decipher(std::span<const uint8_t> input, std::span<const uint8_t> initialValue, std::span<const uint8_t> key,
                   std::vector<uint8_t>& output, uint8_t mode) {
  return Tdes2DecipherInto(input, initialValue, key, output, mode);
}

int TDES2_Decipher(std::span<const uint8_t> input, std::span<const uint8_t> initialValue, std::span<const uint8_t> key,
                   SecureBytes& output, uint8_t mode) {
  return Tdes2DecipherInto(input, initialValue, key, output, mode);
}

int TDES2_BlobDecipher(std::span<const uint8_t> blob, std::span<const uint8_t> key, SecureBytes& output,
                       size_t& plainLength) {
  constexpr size_t kHeader = 4;
  // Clearing first covers every failure return below, but it means neither the blob nor the key
  // may be a view of output.
  WipeBytes(output);
  plainLength = 0;
  if (key.size() != 2 * kDesKeyBytes || blob.size() < kHeader) return rc::kBadInput;
  uint32_t length = (uint32_t{blob[0]} << 24) | (uint32_t{blob[1]} << 16) | (uint32_t{blob[2]} << 8) | blob[3];
  if (length == 0 || (length & 0x80000000u) != 0) return rc::kBadInput;
  // A stored length of 13 needs 16 cipher bytes, so the blob must hold at least 20; bytes beyond
  // that are ignored. The top-bit test above keeps the rounding from overflowing.
  size_t padded = (static_cast<size_t>(length) + kDesBlock - 1) / kDesBlock * kDesBlock;
  if (blob.size() - kHeader < padded) return rc::kBadInput;
  static constexpr uint8_t kZeroIv[kDesBlock] = {};
  SecureBytes plain;
  int code = CbcDecipher(blob.subspan(kHeader, padded), kZeroIv, key, kKeyTwoKeyTdea, plain);
  if (code != 0) return rc::kBadInput;
  if (RemovePadding(plain, length) != 0) {
    WipeBytes(plain);
    return rc::kFailed;
  }
  // Taken before the terminator is appended, so the reported length is one less than
  // output.size().
  plainLength = plain.size();
  plain.push_back(0);
  output.swap(plain);
  return 0;
}

}  // namespace zk::crypto
