#include "crypto/rsa_operations.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/openssl_handles.h"
#include "base/return_codes.h"
#include "crypto/random_block.h"
#include "crypto/rsa_key_reader.h"
#include "crypto/sha1_digest.h"

namespace zk::crypto {
namespace {

constexpr size_t kMinEncipherModulus = kSignedDataBytes + 11;
constexpr size_t kMinPaddingMargin = 10;  // k - message length must exceed this
constexpr std::array<uint8_t, 15> kSha1DigestInfoPrefix = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                           0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

using ossl::Bn;
using ossl::BnCtx;
using Mont = ossl::MontCtx;

Bn NewBn() { return Bn(BN_secure_new()); }

Bn FromBytes(std::span<const uint8_t> bytes) {
  return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), BN_secure_new()));
}

// A key integer fits when it is not empty and not longer than the word
// count's bytes ((k / 2 + 1) 16-bit words).
bool FitsWordCount(std::span<const uint8_t> value, size_t k) {
  return !value.empty() && value.size() <= 2 * (k / 2 + 1);
}

// base^exponent mod modulus with the checks of the word-array layer.
int CheckedModExp(BIGNUM* result, const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus, BN_CTX* ctx) {
  if (BN_is_zero(modulus)) return rc::kExpModulusZero;
  if (BN_cmp(base, modulus) >= 0) return rc::kBadInput;
  if (BN_cmp(exponent, modulus) >= 0) return rc::kMessageTooLong;
  if (BN_is_zero(base) && BN_is_zero(exponent)) return rc::kFailed;
  return BN_mod_exp(result, base, exponent, modulus, ctx) == 1 ? 0 : rc::kFailed;
}

struct PublicKey {
  Bn n, e;
  size_t k = 0;
};

int LoadPublic(std::span<const uint8_t> der, PublicKey& key) {
  RsaPublicKey parsed;
  int code = RSA_ParsePublicKey(der, parsed);
  if (code != 0) return code;
  if (parsed.modulus.empty()) return rc::kKeyIntegerDoesNotFit;
  key.n = FromBytes(parsed.modulus);
  if (!key.n) return rc::kKeyIntegerDoesNotFit;
  key.k = (static_cast<size_t>(BN_num_bits(key.n.get())) + 7) / 8;
  if (key.k > kMaxModulusBytes || !FitsWordCount(parsed.modulus, key.k) || !FitsWordCount(parsed.exponent, key.k))
    return rc::kKeyIntegerDoesNotFit;
  key.e = FromBytes(parsed.exponent);
  return key.e ? 0 : rc::kKeyIntegerDoesNotFit;
}

// p, q, dp, dq, u of the agent key with constant-time flags on the secrets,
// and the CRT formula the coefficient belongs to.
struct PrivateKey {
  Bn p, q, dp, dq, u;
  size_t k = 0;
  // rfcOrder: m = m_q + q*(u*(m_p - m_q) mod p), u = q^-1 mod p; otherwise
  // m = m_p + p*(u*(m_q - m_p) mod q), u = p^-1 mod q.
  bool rfcOrder = false;
  // True when the formula is the one the order of the primes names (the
  // coefficient was computed for the stored order); false for a key stored
  // with p and q exchanged against its coefficient.
  bool orderMatches = true;
};

// True when value * other mod modulus is 1.
bool InverseOf(const BIGNUM* value, const BIGNUM* other, const BIGNUM* modulus, BN_CTX* ctx) {
  Bn product = NewBn();
  return product && BN_mod_mul(product.get(), value, other, modulus, ctx) == 1 && BN_is_one(product.get());
}

// The formula is chosen once per loaded key, by which inverse the
// coefficient is. The order of the primes names the formula a key normally
// takes (q < p: the RFC 8017 form); a coefficient computed for the other
// order takes the other formula. A coefficient that fits neither (a broken
// key) keeps the formula of the order, whose results then fail to unpad.
bool ChooseFormula(PrivateKey& key) {
  BnCtx ctx(BN_CTX_secure_new());
  if (!ctx) return false;
  bool byOrder = BN_cmp(key.q.get(), key.p.get()) < 0;
  bool fitsRfc = InverseOf(key.u.get(), key.q.get(), key.p.get(), ctx.get());
  bool fitsOther = InverseOf(key.u.get(), key.p.get(), key.q.get(), ctx.get());
  bool fitsByOrder = byOrder ? fitsRfc : fitsOther;
  bool fitsExchanged = byOrder ? fitsOther : fitsRfc;
  key.orderMatches = fitsByOrder || !fitsExchanged;
  key.rfcOrder = key.orderMatches ? byOrder : !byOrder;
  return true;
}

int LoadPrivate(std::span<const uint8_t> der, PrivateKey& key) {
  RsaPrivateKey parsed;
  int code = RSA_ParsePrivateKey(der, parsed);
  if (code != 0) return code;
  for (const SecureBytes* v :
       {&parsed.prime1, &parsed.prime2, &parsed.exponent1, &parsed.exponent2, &parsed.coefficient})
    if (v->empty()) return rc::kKeyIntegerDoesNotFit;
  key.p = FromBytes(parsed.prime1);
  key.q = FromBytes(parsed.prime2);
  if (!key.p || !key.q) return rc::kKeyIntegerDoesNotFit;
  key.k = (static_cast<size_t>(BN_num_bits(key.p.get())) + static_cast<size_t>(BN_num_bits(key.q.get())) + 7) / 8;
  if (key.k > kMaxModulusBytes) return rc::kKeyIntegerDoesNotFit;
  for (const SecureBytes* v :
       {&parsed.prime1, &parsed.prime2, &parsed.exponent1, &parsed.exponent2, &parsed.coefficient})
    if (!FitsWordCount(*v, key.k)) return rc::kKeyIntegerDoesNotFit;
  key.dp = FromBytes(parsed.exponent1);
  key.dq = FromBytes(parsed.exponent2);
  key.u = FromBytes(parsed.coefficient);
  if (!key.dp || !key.dq || !key.u) return rc::kKeyIntegerDoesNotFit;
  if (BN_cmp(key.p.get(), key.q.get()) == 0) return rc::kEqualPrimes;
  for (BIGNUM* secret : {key.p.get(), key.q.get(), key.dp.get(), key.dq.get(), key.u.get()})
    BN_set_flags(secret, BN_FLG_CONSTTIME);
  return ChooseFormula(key) ? 0 : rc::kFailed;
}

// The CRT private operation with the key's formula. Exponentiations are
// constant time (Montgomery, fixed window).
int PrivateOperation(const PrivateKey& key, const BIGNUM* x, BIGNUM* m, BN_CTX* ctx) {
  const bool rfcOrder = key.rfcOrder;
  const BIGNUM* first = rfcOrder ? key.q.get() : key.p.get();   // the prime the result is built on
  const BIGNUM* second = rfcOrder ? key.p.get() : key.q.get();  // the prime the correction is reduced by
  const BIGNUM* dFirst = rfcOrder ? key.dq.get() : key.dp.get();
  const BIGNUM* dSecond = rfcOrder ? key.dp.get() : key.dq.get();
  Bn xFirst = NewBn(), xSecond = NewBn(), mFirst = NewBn(), mSecond = NewBn(), h = NewBn();
  Mont montFirst(BN_MONT_CTX_new()), montSecond(BN_MONT_CTX_new());
  if (!xFirst || !xSecond || !mFirst || !mSecond || !h || !montFirst || !montSecond) return rc::kFailed;
  for (BIGNUM* secret : {xFirst.get(), xSecond.get(), mFirst.get(), mSecond.get(), h.get()})
    BN_set_flags(secret, BN_FLG_CONSTTIME);
  if (BN_MONT_CTX_set(montFirst.get(), first, ctx) != 1 || BN_MONT_CTX_set(montSecond.get(), second, ctx) != 1)
    return rc::kFailed;
  if (BN_nnmod(xFirst.get(), x, first, ctx) != 1 || BN_nnmod(xSecond.get(), x, second, ctx) != 1) return rc::kFailed;
  if (BN_cmp(dFirst, first) >= 0 || BN_cmp(dSecond, second) >= 0) return rc::kMessageTooLong;
  if (BN_mod_exp_mont_consttime(mFirst.get(), xFirst.get(), dFirst, first, ctx, montFirst.get()) != 1 ||
      BN_mod_exp_mont_consttime(mSecond.get(), xSecond.get(), dSecond, second, ctx, montSecond.get()) != 1)
    return rc::kFailed;
  // h = u * (mSecond - mFirst) mod second; m = mFirst + first * h.
  if (BN_mod_sub(h.get(), mSecond.get(), mFirst.get(), second, ctx) != 1 ||
      BN_mod_mul(h.get(), h.get(), key.u.get(), second, ctx) != 1 || BN_mul(m, h.get(), first, ctx) != 1 ||
      BN_add(m, m, mFirst.get()) != 1)
    return rc::kFailed;
  return 0;
}

bool ToBlock(const BIGNUM* value, size_t k, SecureBytes& block) {
  block.assign(k, 0);
  return BN_bn2binpad(value, block.data(), static_cast<int>(k)) == static_cast<int>(k);
}

// Leading zero bytes, then the type byte; returns the index after it or k.
size_t SkipToAfterType(const SecureBytes& block, uint8_t type) {
  size_t i = 0;
  while (i < block.size() && block[i] == 0) ++i;
  if (i == block.size() || block[i] != type) return block.size();
  return i + 1;
}

std::array<uint8_t, kDigestInfoBytes> DigestInfoOf(std::span<const uint8_t> data, bool& ok) {
  std::array<uint8_t, kDigestInfoBytes> info{};
  std::copy(kSha1DigestInfoPrefix.begin(), kSha1DigestInfoPrefix.end(), info.begin());
  Sha1Digest digest;
  ok = SHA1_Digest(data, digest) == 0;
  std::copy(digest.begin(), digest.end(), info.begin() + kSha1DigestInfoPrefix.size());
  return info;
}

}  // namespace

namespace detail {

namespace {
// All-ones when the condition holds, zero otherwise, without a branch.
inline size_t MaskIf(size_t condition) { return size_t{0} - (condition & 1); }
inline size_t IsZeroMask(size_t value) { return MaskIf((~value & (value - 1)) >> (sizeof(size_t) * 8 - 1)); }
inline size_t EqualMask(size_t a, size_t b) { return IsZeroMask(a ^ b); }
inline size_t Select(size_t mask, size_t a, size_t b) { return (mask & a) | (~mask & b); }
}  // namespace

int UnpadType2(std::span<const uint8_t> block, bool requirePrefix, SecureBytes& message) {
  WipeBytes(message);
  const size_t k = block.size();
  // One pass over every byte: the leading zeros, the type byte after them
  // (it must be 2), and the first zero byte after the type byte.
  size_t inLeadingZeros = ~size_t{0};
  size_t typeSeen = 0, typeIsTwo = 0, zeroFound = 0, zeroIndex = 0;
  for (size_t i = 0; i < k; ++i) {
    size_t isZero = IsZeroMask(block[i]);
    size_t atType = inLeadingZeros & ~isZero;
    typeIsTwo |= atType & EqualMask(block[i], 2);
    size_t afterType = typeSeen;
    typeSeen |= atType;
    size_t firstZero = afterType & isZero & ~zeroFound;
    zeroIndex = Select(firstZero, i, zeroIndex);
    zeroFound |= firstZero;
    inLeadingZeros &= isZero;
  }
  size_t good = typeIsTwo & zeroFound;
  if (requirePrefix) good &= k >= 2 ? (IsZeroMask(block[0]) & EqualMask(block[1], 2)) : 0;
  // Shift the message to the front of a work copy in log2(k) passes whose
  // memory accesses do not depend on where it begins.
  const size_t start = Select(good, zeroIndex + 1, k);
  SecureBytes work(block.begin(), block.end());
  for (size_t shift = 1; shift < k; shift <<= 1) {
    size_t move = MaskIf((start & shift) != 0);
    for (size_t i = 0; i + shift < k; ++i) work[i] = static_cast<uint8_t>(Select(move, work[i + shift], work[i]));
  }
  if (!good) return rc::kBadBlockFormat;
  work.resize(k - start);
  message.swap(work);
  return 0;
}

}  // namespace detail

int RSA_Asn1KeyDecipher(const KeyBuffers& keys, SecureBytes& plain, std::span<const uint8_t> cipher) {
  WipeBytes(plain);
  PrivateKey key;
  int code = LoadPrivate(keys.agentPrivateKey, key);
  if (code != 0) return code;
  // The cipher text is a number below the modulus, so at most k bytes.
  if (cipher.size() > key.k) return rc::kBadInput;
  BnCtx ctx(BN_CTX_secure_new());
  Bn x = FromBytes(cipher), n = NewBn(), m = NewBn();
  if (!ctx || !x || !n || !m || BN_mul(n.get(), key.p.get(), key.q.get(), ctx.get()) != 1) return rc::kFailed;
  if (BN_cmp(x.get(), n.get()) >= 0) return rc::kBadInput;

  // One private operation whatever the cipher text holds, then an unpadding
  // whose time does not depend on the block.
  code = PrivateOperation(key, x.get(), m.get(), ctx.get());
  if (code != 0) return code;
  SecureBytes block;
  if (!ToBlock(m.get(), key.k, block)) return rc::kBadBlockFormat;
  return detail::UnpadType2(block, key.orderMatches, plain);
}

int RSA_Asn1KeyEncipher(const KeyBuffers& keys, std::vector<uint8_t>& cipher, std::span<const uint8_t> message) {
  PublicKey key;
  int code = LoadPublic(keys.serverEncryptionKey, key);
  if (code != 0) return code;
  if (key.k < kMinEncipherModulus) return rc::kBadLength;
  if (key.k <= message.size() || key.k - message.size() <= kMinPaddingMargin) return rc::kMessageTooLong;

  SecureBytes block(key.k, 0);
  block[1] = 0x02;
  size_t psLength = key.k - message.size() - 3;
  SecureArray<kRandomBlockBytes> random;
  for (size_t filled = 0; filled < psLength; filled += kRandomBlockBytes) {
    if (GenRandomBlock(random, kParityOdd) != 0) return rc::kFailed;
    size_t n = std::min(kRandomBlockBytes, psLength - filled);
    std::copy_n(random.begin(), n, block.begin() + static_cast<std::ptrdiff_t>(2 + filled));
  }
  std::copy(message.begin(), message.end(), block.end() - static_cast<std::ptrdiff_t>(message.size()));

  BnCtx ctx(BN_CTX_secure_new());
  Bn x = FromBytes(block), c = NewBn();
  if (!ctx || !x || !c) return rc::kFailed;
  code = CheckedModExp(c.get(), x.get(), key.e.get(), key.n.get(), ctx.get());
  if (code != 0) return code;
  if (BN_cmp(c.get(), x.get()) == 0) return rc::kResultEqualsInput;
  std::vector<uint8_t> out(key.k, 0);
  if (BN_bn2binpad(c.get(), out.data(), static_cast<int>(key.k)) != static_cast<int>(key.k)) return rc::kFailed;
  cipher.swap(out);
  return 0;
}

int RSA_Asn1_PKCS1_Sign_Data(const KeyBuffers& keys, std::span<const uint8_t> data, std::vector<uint8_t>& signature) {
  if (data.size() != kSignedDataBytes || data[0] == 0) return rc::kMissingArgument;
  bool ok = false;
  auto info = DigestInfoOf(data, ok);
  if (!ok) return rc::kFailed;
  PrivateKey key;
  int code = LoadPrivate(keys.agentPrivateKey, key);
  if (code != 0) return code;
  if (key.k <= kDigestInfoBytes || key.k - kDigestInfoBytes <= kMinPaddingMargin) return rc::kMessageTooLong;

  SecureBytes block(key.k, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[key.k - kDigestInfoBytes - 1] = 0x00;
  std::copy(info.begin(), info.end(), block.end() - static_cast<std::ptrdiff_t>(kDigestInfoBytes));

  BnCtx ctx(BN_CTX_secure_new());
  Bn x = FromBytes(block), s = NewBn();
  if (!ctx || !x || !s) return rc::kFailed;
  code = PrivateOperation(key, x.get(), s.get(), ctx.get());
  if (code != 0) return code;
  if (BN_cmp(s.get(), x.get()) == 0) return rc::kResultEqualsInput;
  std::vector<uint8_t> out(key.k, 0);
  if (BN_bn2binpad(s.get(), out.data(), static_cast<int>(key.k)) != static_cast<int>(key.k)) return rc::kFailed;
  signature.swap(out);
  return 0;
}

int RSA_Asn1_PKCS1_Verify_Data(const KeyBuffers& keys, std::span<const uint8_t> data,
                               std::span<const uint8_t> signature) {
  // Signed data may begin with a zero byte (one RN1 in 256 does); only
  // missing data is refused.
  if (data.empty() || signature.empty()) return rc::kMissingArgument;
  if (signature.size() > kMaxSignatureBytes) return rc::kSignatureTooLong;
  bool ok = false;
  auto expected = DigestInfoOf(data, ok);
  if (!ok) return rc::kFailed;
  PublicKey key;
  int code = LoadPublic(keys.serverVerificationKey, key);
  if (code != 0) return code;

  BnCtx ctx(BN_CTX_new());
  Bn s = FromBytes(signature), m = NewBn();
  if (!ctx || !s || !m) return rc::kFailed;
  code = CheckedModExp(m.get(), s.get(), key.e.get(), key.n.get(), ctx.get());
  if (code != 0) return code;
  SecureBytes block;
  if (!ToBlock(m.get(), key.k, block)) return rc::kBadBlockFormat;
  size_t at = SkipToAfterType(block, 0x01);
  while (at < block.size() && block[at] == 0xFF) ++at;
  if (at >= block.size() || block[at] != 0x00) return rc::kBadBlockFormat;
  ++at;
  size_t carried = block.size() - at;
  if (carried != kDigestInfoBytes || CRYPTO_memcmp(block.data() + at, expected.data(), kDigestInfoBytes) != 0)
    return rc::kDigestInfoMismatch;
  return 0;
}

}  // namespace zk::crypto
