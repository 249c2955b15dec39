#include "deployment_writer.h"

#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdio>
#include <system_error>
#include <vector>

#include "local_ca.h"
#include "openssl_handles.h"
#include "platform/files.h"

namespace deploy {
namespace {

constexpr int kProtocolRsaBits = 1024;  // the protocol carries 127- or 128-byte cipher texts
constexpr size_t kBlobKeyBytes = 16;

using Bytes = std::vector<unsigned char>;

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
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// DER of the key in its PKCS#1 form (RSAPrivateKey or RSAPublicKey).
bool Pkcs1Der(EVP_PKEY* key, int selection, Bytes& out) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", "type-specific", nullptr);
  if (!ctx) return false;
  unsigned char* data = nullptr;
  size_t len = 0;
  bool ok = OSSL_ENCODER_to_data(ctx, &data, &len) == 1;
  OSSL_ENCODER_CTX_free(ctx);
  if (ok) out.assign(data, data + len);
  if (data) {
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
  Bytes cipher(plain.size() + 16);
  int n1 = 0, n2 = 0;
  if (EVP_EncryptUpdate(ctx.get(), cipher.data(), &n1, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n1, &n2) != 1)
    return false;
  uint32_t len = static_cast<uint32_t>(n1 + n2);
  blob = {static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
          static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
  blob.insert(blob.end(), cipher.begin(), cipher.begin() + len);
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
    if (b >= 256 - 256 % alphabet.size()) continue;  // no modulo bias
    out.push_back(alphabet[b % alphabet.size()]);
  }
  return true;
}

std::string PublicPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string PrivatePem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Secret files are private to their owner from the moment they exist.
bool WriteFile(const std::filesystem::path& path, const std::string& text, bool secret, std::string& error) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (platform::CreateNewFile(path, text, secret) != 0) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace

bool WriteDeployment(const DeploymentOptions& options, std::string& error) {
  std::error_code ec;
  for (const char* sub : {"", "tls", "bank"}) {
    std::filesystem::create_directories(options.dir / sub, ec);
    if (ec) {
      error = "cannot create " + (options.dir / sub).string();
      return false;
    }
    // The deployment folder is the owner's alone before anything is put in it.
    if (*sub == '\0') std::filesystem::permissions(options.dir, std::filesystem::perms::owner_all, ec);
  }

  TlsMaterial tls;
  if (!MakeTlsMaterial(tls, error)) return false;

  Pkey agentKey(EVP_RSA_gen(kProtocolRsaBits));
  Pkey serverEncryptionKey(EVP_RSA_gen(kProtocolRsaBits));
  Pkey serverSigningKey(EVP_RSA_gen(kProtocolRsaBits));
  if (!agentKey || !serverEncryptionKey || !serverSigningKey) {
    error = "cannot generate the RSA keys";
    return false;
  }

  WipedBytes blobKey, agentDer;
  Bytes encryptionDer, verificationDer, agentBlob, encryptionBlob, verificationBlob;
  blobKey.bytes.resize(kBlobKeyBytes);
  if (RAND_bytes(blobKey.bytes.data(), static_cast<int>(kBlobKeyBytes)) != 1 ||
      !Pkcs1Der(agentKey.get(), OSSL_KEYMGMT_SELECT_KEYPAIR, agentDer.bytes) ||
      !Pkcs1Der(serverEncryptionKey.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY, encryptionDer) ||
      !Pkcs1Der(serverSigningKey.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY, verificationDer) ||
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

  std::string conf;
  conf += "# ZynKolvarAgent deployment settings, made by ZynKolvarDeploy.\n";
  conf += "# Keep this file private: it holds the key that opens the stored RSA keys.\n\n";
  conf += "# TLS credentials of the local HTTPS server (paths relative to this file).\n";
  conf += "tls_certificate_file = tls/agent-cert.pem\n";
  conf += "tls_private_key_file = tls/agent-key.pem\n\n";
  conf += "# Pages whose origin host ends with this suffix may use the agent (19 characters).\n";
  conf += "origin_suffix = " + options.originSuffix + "\n\n";
  conf += "# Issuer bank code of the bank's own cards (8 digits).\n";
  conf += "home_issuer = " + options.homeIssuer + "\n\n";
  conf += "# Two-key TDEA key (hex) under which the three RSA key blobs are stored.\n";
  conf += "blob_key = " + Hex(blobKey.bytes) + "\n";
  conf += "agent_private_key_blob = " + Hex(agentBlob) + "\n";
  conf += "server_encryption_key_blob = " + Hex(encryptionBlob) + "\n";
  conf += "server_verification_key_blob = " + Hex(verificationBlob) + "\n\n";
  conf += "# Local key table, display key and initial values of the PIN pad.\n";
  for (int i = 0; i < 4; ++i) conf += "key_table_" + std::to_string(i) + " = " + table[i] + "\n";
  conf += "display_key = " + displayKey + "\n";
  conf += "store_iv = " + storeIv + "\n";
  conf += "display_iv = " + displayIv + "\n\n";
  conf += "# Optional folder overrides (documents: log switch and log files).\n";
  conf += "# documents_dir = /path\n# appdata_dir = /path\n# install_dir = /path\n";

  const auto& d = options.dir;
  ok = WriteFile(d / "tls" / "ca.pem", tls.caPem, false, error) &&
       WriteFile(d / "tls" / "agent-cert.pem", tls.serverPem, false, error) &&
       WriteFile(d / "tls" / "agent-key.pem", tls.serverKeyPem, true, error) &&
       WriteFile(d / "bank" / "agent-public.pem", PublicPem(agentKey.get()), false, error) &&
       WriteFile(d / "bank" / "server-encryption-private.pem", PrivatePem(serverEncryptionKey.get()), true, error) &&
       WriteFile(d / "bank" / "server-signing-private.pem", PrivatePem(serverSigningKey.get()), true, error) &&
       WriteFile(d / "agent.conf", conf, true, error);
  OPENSSL_cleanse(conf.data(), conf.size());
  return ok;
}

}  // namespace deploy
