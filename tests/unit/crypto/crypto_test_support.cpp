/*
 * Builds key material and reference results for the crypto tests through OpenSSL alone, so that
 * errors in the code under test cannot hide in the expected values. Keys are generated, written as
 * DER, encrypted into blobs and gathered into an AgentSettings. SharedKeys keeps one set of keys
 * for the whole run, while the settings functions draw a new blob key and new strings on each
 * call. Set-up failures throw, whereas OsslDecrypt and OsslVerifySha1 return false because a test
 * may expect the refusal.
 */
#include "crypto_test_support.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace zk::crypto::test {
namespace {

// Throws because the helpers return values, and the ASSERT macros of GoogleTest work only in
// functions returning void. The exception ends the test before it can use half-made data.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Gives the big-endian magnitude without leading zeros or a sign byte. Zero gives an empty vector,
// which DerInteger accepts.
std::vector<uint8_t> BnBytes(const BIGNUM* bn) {
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

ossl::Bn Param(EVP_PKEY* key, const char* name) {
  // Starting from null makes OpenSSL allocate the number; the returned Bn then owns it.
  BIGNUM* bn = nullptr;
  Check(EVP_PKEY_get_bn_param(key, name, &bn) == 1, name);
  return ossl::Bn(bn);
}

std::string PrintableKeyString(size_t n) {
  std::vector<uint8_t> r = RandomBytes(n);
  std::string s;
  // Maps each byte to '!' through '~', so no blank, control character or zero byte can occur. Byte
  // 200 leaves 12 after the modulo and becomes '-'.
  for (uint8_t b : r) s.push_back(static_cast<char>('!' + b % 94));
  return s;
}

}  // namespace

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Reads fixed pairs, so unlike the card tests' Hex the text must not contain blanks. A single
  // digit left at the end is not read.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  Check(RAND_bytes(out.data(), static_cast<int>(n)) == 1, "RAND_bytes");
  return out;
}

Pkey GenerateRsa(int bits) {
  // The bit count goes through a variadic argument that OpenSSL reads as size_t for RSA, so the
  // cast is required.
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  Check(key != nullptr, "keygen");
  return key;
}

std::vector<uint8_t> PrivateDer(EVP_PKEY* key) {
  // With a null output the call only returns the size; the second call writes the bytes.
  int n = i2d_PrivateKey(key, nullptr);
  Check(n > 0, "i2d_PrivateKey");
  std::vector<uint8_t> out(static_cast<size_t>(n));
  // i2d moves the pointer it is given past the written data, so it gets a copy.
  unsigned char* p = out.data();
  i2d_PrivateKey(key, &p);
  return out;
}

std::vector<uint8_t> PublicDer(EVP_PKEY* key) {
  int n = i2d_PublicKey(key, nullptr);
  Check(n > 0, "i2d_PublicKey");
  std::vector<uint8_t> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  i2d_PublicKey(key, &p);
  return out;
}

std::vector<uint8_t> DerInteger(const std::vector<uint8_t>& magnitude) {
  std::vector<uint8_t> content = magnitude.empty() ? std::vector<uint8_t>{0} : magnitude;
  // DER integers are signed, so a set top bit needs a zero byte in front: 80 is written as 02 02
  // 00 80. Leading zeros already in the input are kept.
  if (content[0] & 0x80) content.insert(content.begin(), 0);
  return DerSequence(content, 0x02);
}

// Also serves DerInteger through the tag argument. Length 5 is written as 05, 200 as 81 C8 and 600
// as 82 02 58; the content may be at most 65535 bytes.
std::vector<uint8_t> DerSequence(const std::vector<uint8_t>& content, uint8_t tag) {
  std::vector<uint8_t> out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<uint8_t> SwappedPrivateDer(EVP_PKEY* key, bool recomputeCoefficient) {
  auto n = Param(key, OSSL_PKEY_PARAM_RSA_N), e = Param(key, OSSL_PKEY_PARAM_RSA_E),
       d = Param(key, OSSL_PKEY_PARAM_RSA_D), p = Param(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
       q = Param(key, OSSL_PKEY_PARAM_RSA_FACTOR2), dp = Param(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
       dq = Param(key, OSSL_PKEY_PARAM_RSA_EXPONENT2), u = Param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  // Starts as a copy of the original coefficient, so without recomputing, the value no longer fits
  // the exchanged primes.
  ossl::Bn coefficient(BN_dup(u.get()));
  if (recomputeCoefficient) {
    // new p = old q, new q = old p: u' = q'^-1 mod p' = p^-1 mod q.
    ossl::BnCtx ctx(BN_CTX_new());
    Check(BN_mod_inverse(coefficient.get(), p.get(), q.get(), ctx.get()) != nullptr, "inverse");
  }
  // The leading version field: an empty magnitude is encoded as the integer 0, which marks a
  // two-prime key.
  std::vector<uint8_t> content = DerInteger({});
  // The field order is fixed by RSAPrivateKey, so the exchange is made by listing q before p and
  // dq before dp. The modulus and both exponents do not depend on the order of the primes.
  for (const BIGNUM* v : {n.get(), e.get(), d.get(), q.get(), p.get(), dq.get(), dp.get(), coefficient.get()}) {
    auto i = DerInteger(BnBytes(v));
    content.insert(content.end(), i.begin(), i.end());
  }
  return DerSequence(content);
}

std::vector<uint8_t> OsslTdeaCbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data, bool encrypt) {
  // Every size other than 16 is taken as a three-key key, so the caller must pass 16 or 24 bytes.
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_des_ede_cbc() : EVP_des_ede3_cbc();
  ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  unsigned char iv[8] = {};
  Check(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) == 1, "cipher init");
  // Leaves room for the padding block: 16 bytes of input encrypt to 24.
  std::vector<uint8_t> out(data.size() + 16);
  int n1 = 0, n2 = 0;
  Check(EVP_CipherUpdate(ctx.get(), out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1, "update");
  // Writes behind the bytes from the update. When decrypting, it also checks and removes the
  // padding, so a wrong key normally throws here.
  Check(EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) == 1, "final");
  out.resize(static_cast<size_t>(n1) + static_cast<size_t>(n2));
  return out;
}

std::vector<uint8_t> MakeBlob(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& key) {
  std::vector<uint8_t> cipher = OsslTdeaCbc(key, plain, true);
  // The length counts the cipher text with its padding: 601 plain bytes give 608, written as 00 00
  // 02 60.
  uint32_t n = static_cast<uint32_t>(cipher.size());
  std::vector<uint8_t> blob{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n)};
  blob.insert(blob.end(), cipher.begin(), cipher.end());
  return blob;
}

std::vector<uint8_t> OsslEncrypt(EVP_PKEY* key, const std::vector<uint8_t>& message) {
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  Check(EVP_PKEY_encrypt_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1,
        "enc init");
  // The first call reports an upper bound and the second the true size, hence the resize
  // afterwards. The padding takes 11 bytes, so a 1024-bit key accepts up to 117 bytes.
  size_t n = 0;
  Check(EVP_PKEY_encrypt(ctx.get(), nullptr, &n, message.data(), message.size()) == 1, "enc size");
  std::vector<uint8_t> out(n);
  Check(EVP_PKEY_encrypt(ctx.get(), out.data(), &n, message.data(), message.size()) == 1, "enc");
  out.resize(n);
  return out;
}

bool OsslDecrypt(EVP_PKEY* key, const std::vector<uint8_t>& cipher, std::vector<uint8_t>& message) {
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return false;
  size_t n = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &n, cipher.data(), cipher.size()) != 1) return false;
  message.resize(n);
  if (EVP_PKEY_decrypt(ctx.get(), message.data(), &n, cipher.data(), cipher.size()) != 1) return false;
  // Cuts the buffer from the largest possible size down to the recovered message.
  message.resize(n);
  return true;
}

std::vector<uint8_t> OsslSignSha1(EVP_PKEY* key, const std::vector<uint8_t>& data) {
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  Check(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) == 1, "sign init");
  size_t n = 0;
  Check(EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()) == 1, "sign size");
  std::vector<uint8_t> out(n);
  Check(EVP_DigestSign(ctx.get(), out.data(), &n, data.data(), data.size()) == 1, "sign");
  out.resize(n);
  return out;
}

bool OsslVerifySha1(EVP_PKEY* key, const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) {
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) != 1) return false;
  // Only 1 means a match; 0 for a wrong signature and negative values for errors both become
  // false.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

const ProtocolKeys& SharedKeys() {
  // Built on the first call and kept until the program ends, because RSA key generation is slow.
  // Tests share these keys and get them as const.
  static const ProtocolKeys keys{GenerateRsa(1024), GenerateRsa(1024), GenerateRsa(1024)};
  return keys;
}

// Takes the agent's DER as given, without checking it, so a test can supply an unusual or broken
// key. Only the public halves of the server keys enter the settings; the private halves stay in
// keys, where a test can act as the server.
AgentSettings MakeSettingsWithAgentDer(const ProtocolKeys& keys, const std::vector<uint8_t>& agentDer) {
  AgentSettings s;
  // Must be set before the blobs, which are encrypted under it.
  s.blobKey = RandomBytes(16);
  s.agentPrivateKeyBlob = MakeBlob(agentDer, s.blobKey);
  s.serverEncryptionKeyBlob = MakeBlob(PublicDer(keys.serverEncryption.get()), s.blobKey);
  s.serverVerificationKeyBlob = MakeBlob(PublicDer(keys.serverSigning.get()), s.blobKey);
  for (auto& entry : s.keyTable) entry = PrintableKeyString(kKeyTableEntryLength);
  s.displayKey = PrintableKeyString(kDisplayKeyLength);
  s.storeIv = PrintableKeyString(kIvLength);
  s.displayIv = PrintableKeyString(kIvLength);
  return s;
}

AgentSettings MakeSettings(const ProtocolKeys& keys) {
  return MakeSettingsWithAgentDer(keys, PrivateDer(keys.agent.get()));
}

}  // namespace zk::crypto::test
