/*
 * Builds the settings text that a bank's desktops share, together with the key halves its server
 * needs. MakeBankSettings first obtains three RSA keys, each read from a PEM file or generated,
 * then encodes them as PKCS#1 DER and enciphers them under one fresh blob key. After that it draws
 * the random printable strings, and only when everything has succeeded does it write settings
 * lines. BankInputsProblem is a separate check that MakeBankSettings does not call, so the caller
 * has to run it first.
 */
#include "bank_settings.h"

#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cctype>
#include <vector>

#include "openssl_handles.h"
#include "platform/files.h"

namespace deploy {
namespace {

// ReadBankKey's error text spells out 1024 as well, so the two have to change together.
constexpr int kProtocolRsaBits = 1024;  // the protocol carries 127- or 128-byte cipher texts
// Two 8-byte DES keys, the length EVP_des_ede_cbc reads from the key pointer; a shorter buffer
// would be read past its end.
constexpr size_t kBlobKeyBytes = 16;
// Also keeps the size well within the int that BIO_new_mem_buf takes.
constexpr size_t kMaxKeyFileBytes = 65536;

using Bytes = std::vector<unsigned char>;

// Clears its bytes on every way out of the owning function, early error returns included. Only the
// final buffer is cleared, so size the vector once before filling it: growth would leave a copy
// behind in freed memory.
struct WipedBytes {
  Bytes bytes;
  ~WipedBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    // High half first: 0x3F gives "3F".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// DER of the key in its PKCS#1 form (RSAPrivateKey or RSAPublicKey).
bool Pkcs1Der(EVP_PKEY* key, int selection, Bytes& out) {
  // "type-specific" selects the PKCS#1 layout for an RSA key, and selection decides whether the
  // private numbers are included. The generic structures would wrap the key in an algorithm
  // header.
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", "type-specific", nullptr);
  if (!ctx) return false;
  // A null pointer makes the encoder allocate the buffer itself, so it has to be released with
  // OPENSSL_free below.
  unsigned char* data = nullptr;
  size_t len = 0;
  bool ok = OSSL_ENCODER_to_data(ctx, &data, &len) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  if (ok) out.assign(data, data + len);
  if (data) {
    // The DER may be a private key, so the encoder's buffer is cleared before it goes back to the
    // heap.
    OPENSSL_cleanse(data, len);
    OPENSSL_free(data);
  }
  return ok;
}

// Stored-blob form: 4-byte big-endian cipher length, then the plain bytes
// under two-key TDEA-CBC with a zero initial value and block padding.
bool MakeBlob(const Bytes& plain, const Bytes& key, Bytes& blob) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  unsigned char iv[8] = {};
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_des_ede_cbc(), nullptr, key.data(), iv) != 1) return false;
  // Padding adds 1 to 8 bytes, so 16 spare bytes are enough.
  Bytes cipher(plain.size() + 16);
  int n1 = 0, n2 = 0;
  if (EVP_EncryptUpdate(ctx.get(), cipher.data(), &n1, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n1, &n2) != 1)
    return false;
  // Counts the padded cipher bytes, not the plain ones. A 10-byte plain text gives 16 cipher
  // bytes, the prefix 00 00 00 10 and a blob of 20 bytes; a 16-byte one gains a full block and
  // gives 24.
  uint32_t len = static_cast<uint32_t>(n1 + n2);
  blob = {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
          static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
  // The vector was made longer than the cipher text, so only the first len bytes are copied.
  blob.insert(blob.end(), cipher.begin(), cipher.begin() + len);
  OPENSSL_cleanse(cipher.data(), cipher.size());
  return true;
}

// Printable ASCII without blanks and without the characters that start
// comments in agent.conf, drawn from the OS generator.
bool RandomPrintable(size_t length, std::string& out) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$%&()*+,-./:<>?@[]^_{|}~";
  out.clear();
  while (out.size() < length) {
    unsigned char b;
    if (RAND_bytes(&b, 1) != 1) return false;
    // With the 87 characters above, 256 % 87 is 82, so bytes from 174 up are drawn again. The
    // remaining 0 to 173 hit each character exactly twice. The limit follows the alphabet if that
    // changes, as long as it stays within 256 characters.
    if (b >= 256 - 256 % alphabet.size()) continue;  // no modulo bias
    out.push_back(alphabet[b % alphabet.size()]);
  }
  return true;
}

std::string MemText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The memory BIO still owns data and its text has no end mark, so it is copied by length while
  // the BIO is alive.
  return std::string(data, static_cast<size_t>(n));
}

std::string PublicPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key);
  return MemText(bio.get());
}

std::string PrivatePem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return MemText(bio.get());
}

// The bank's key from a PEM file: a private key, or (publicOnly) a public
// key or the public half of a private one; 1024-bit RSA.
bool ReadBankKey(const std::filesystem::path& path, bool publicOnly, Pkey& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (platform::ReadFile(path, bytes) != platform::ReadResult::Ok || bytes.empty() || bytes.size() > kMaxKeyFileBytes) {
    error = "cannot read " + path.string();
    return false;
  }
  Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  // A private key is tried first even when a public one is enough, since it contains the public
  // half.
  out.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!out && publicOnly) {
    // The first attempt has consumed its BIO, so the second needs a fresh one over the same bytes.
    Bio again(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    out.reset(PEM_read_bio_PUBKEY(again.get(), nullptr, nullptr, nullptr));
  }
  // Both attempts are over and the parsed key has its own storage, so the file's text can be
  // cleared before the checks that may return.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!out || EVP_PKEY_get_base_id(out.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(out.get()) != kProtocolRsaBits) {
    error = path.string() + " holds no 1024-bit RSA " + (publicOnly ? "key" : "private key") + " in PEM";
    return false;
  }
  return true;
}

// The bank's key when given, else a new one whose other half goes to the
// bank server (`serverSide`).
bool BankKey(const std::optional<std::filesystem::path>& given, bool publicOnly, Pkey& out, std::string& serverSide,
             std::string& error) {
  // With a given key serverSide is left alone. MakeBankSettings has emptied it beforehand, and
  // that emptiness tells its caller that the bank already holds the other half.
  if (given) return ReadBankKey(*given, publicOnly, out, error);
  out.reset(EVP_RSA_gen(kProtocolRsaBits));
  if (!out) {
    error = "cannot generate the RSA keys";
    return false;
  }
  // The settings get one half and the server the other. For the agent's key (publicOnly false) the
  // server gets the public PEM; for the two server keys it gets the private PEM, as the agent
  // stores only their public half.
  serverSide = publicOnly ? PrivatePem(out.get()) : PublicPem(out.get());
  return true;
}

}  // namespace

// Returns the first problem found, worded with the command-line option it concerns. The default
// suffix ".zyn-demo.localhost" is exactly 19 characters, the dot included.
std::string BankInputsProblem(const BankInputs& inputs) {
  if (inputs.originSuffix.size() != 19 || inputs.originSuffix[0] != '.')
    return "--origin-suffix must be 19 characters beginning with \".\"";
  // Starts from the length check, so a code of the wrong length fails even if it is all digits.
  bool digits = inputs.homeIssuer.size() == 8;
  // The cast matters: isdigit is undefined for negative values, which a plain char above 127 can
  // have.
  for (char c : inputs.homeIssuer) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (!digits) return "--home-issuer must be 8 digits";
  return {};
}

bool MakeBankSettings(const BankInputs& inputs, std::string& settingsText, BankServerKeys& serverKeys,
                      std::string& error) {
  Pkey agentKey, serverEncryptionKey, serverVerificationKey;
  // Cleared first so that no PEM text from an earlier call is taken for a key made now.
  serverKeys = {};
  if (!BankKey(inputs.agentKey, false, agentKey, serverKeys.agentPublicPem, error) ||
      !BankKey(inputs.serverEncryptionKey, true, serverEncryptionKey, serverKeys.serverEncryptionPrivatePem, error) ||
      !BankKey(inputs.serverVerificationKey, true, serverVerificationKey, serverKeys.serverSigningPrivatePem, error))
    return false;

  WipedBytes blobKey, agentDer;
  Bytes encryptionDer, verificationDer, agentBlob, encryptionBlob, verificationBlob;
  // The only sizing of this buffer; RAND_bytes then fills it in place.
  blobKey.bytes.resize(kBlobKeyBytes);
  // The chain stops at the first failure. Only the agent's key is encoded as a whole pair; the
  // server keys contribute their public half even if a private PEM was given.
  if (RAND_bytes(blobKey.bytes.data(), static_cast<int>(kBlobKeyBytes)) != 1 ||
      !Pkcs1Der(agentKey.get(), OSSL_KEYMGMT_SELECT_KEYPAIR, agentDer.bytes) ||
      !Pkcs1Der(serverEncryptionKey.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY, encryptionDer) ||
      !Pkcs1Der(serverVerificationKey.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY, verificationDer) ||
      !MakeBlob(agentDer.bytes, blobKey.bytes, agentBlob) || !MakeBlob(encryptionDer, blobKey.bytes, encryptionBlob) ||
      !MakeBlob(verificationDer, blobKey.bytes, verificationBlob)) {
    error = "cannot encode the stored key blobs";
    return false;
  }

  std::string table[4], displayKey, storeIv, displayIv;
  bool ok = RandomPrintable(64, table[0]) && RandomPrintable(64, table[1]) && RandomPrintable(64, table[2]) &&
            RandomPrintable(64, table[3]) && RandomPrintable(48, displayKey) && RandomPrintable(8, storeIv) &&
            RandomPrintable(8, displayIv);
  if (!ok) {
    error = "the random generator failed";
    return false;
  }

  // Lines are appended, so a header the caller has put into settingsText stays in front. Nothing
  // has been added up to here, so every failure above leaves that text as it was.
  std::string& conf = settingsText;
  conf += "# Pages whose origin host ends with this suffix may use the agent (19 characters).\n";
  conf += "origin_suffix = " + inputs.originSuffix + "\n\n";
  conf += "# Issuer bank code of the bank's own cards (8 digits).\n";
  conf += "home_issuer = " + inputs.homeIssuer + "\n\n";
  conf += "# Two-key TDEA key (hex) under which the three RSA key blobs are stored.\n";
  conf += "blob_key = " + Hex(blobKey.bytes) + "\n";
  conf += "agent_private_key_blob = " + Hex(agentBlob) + "\n";
  conf += "server_encryption_key_blob = " + Hex(encryptionBlob) + "\n";
  conf += "server_verification_key_blob = " + Hex(verificationBlob) + "\n\n";
  conf += "# Local key table, display key and initial values of the PIN pad.\n";
  for (int i = 0; i < 4; ++i) conf += "key_table_" + std::to_string(i) + " = " + table[i] + "\n";
  conf += "display_key = " + displayKey + "\n";
  conf += "store_iv = " + storeIv + "\n";
  conf += "display_iv = " + displayIv + "\n";
  // These strings hold key material and std::string does not clear its memory when destroyed. The
  // wipe must come after the last line that reads them.
  for (auto* secret : {&table[0], &table[1], &table[2], &table[3], &displayKey, &storeIv, &displayIv})
    OPENSSL_cleanse(secret->data(), secret->size());
  return true;
}

}  // namespace deploy
