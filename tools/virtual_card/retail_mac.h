// The TAC: ISO/IEC 9797-1 MAC algorithm 3 ("retail MAC") with DES as the
// block cipher and a 16-byte key K = KL || KR, padding method 2 (one 80 byte,
// then 00 bytes up to a multiple of 8; always at least the 80 byte), zero IV:
//   H1 = DES(KL, D1); Hi = DES(KL, Hi-1 xor Di) for i = 2..q;
//   MAC = DES(KL, DES^-1(KR, Hq)), all 8 bytes.
// This is the same as a two-key TDEA (EDE) encryption of the last chaining
// block, so a checker can use DES-EDE with KL||KR for that step.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace zk::vcard {

// Nothing when the key is not 16 bytes or the cipher fails.
std::optional<std::array<uint8_t, 8>> RetailMac(std::span<const uint8_t> key, std::span<const uint8_t> data);

}  // namespace zk::vcard
