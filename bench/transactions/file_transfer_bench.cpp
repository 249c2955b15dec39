// File-transfer benchmark: a whole FileTransfer of a 640 KiB file (the file
// read, the session-key check, content and name enciphered, base64) with
// the file chosen by a stand-in dialog, against OpenSSL's two-key TDEA-CBC
// over the same bytes. Prints both times and the ratio (target at most
// 1.2); exits 1 when above. Keys are generated per run.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "crypto/crypto_context.h"
#include "crypto/text_codecs.h"
#include "transactions/file_transfer.h"

namespace {

using namespace zk;

constexpr double kRatioLimit = 1.2;
constexpr size_t kFileBytes = size_t{640} * 1024;

std::vector<uint8_t> Random(size_t n) {
  std::vector<uint8_t> v(n);
  RAND_bytes(v.data(), static_cast<int>(n));
  return v;
}

std::vector<uint8_t> TdeaCbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char iv[8] = {};
  EVP_EncryptInit_ex(ctx, EVP_des_ede_cbc(), nullptr, key.data(), iv);
  std::vector<uint8_t> out(data.size() + 8);
  int a = 0, b = 0;
  EVP_EncryptUpdate(ctx, out.data(), &a, data.data(), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(a) + static_cast<size_t>(b));
  return out;
}

std::vector<uint8_t> Blob(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& key) {
  auto cipher = TdeaCbc(key, plain);
  uint32_t n = static_cast<uint32_t>(cipher.size());
  std::vector<uint8_t> blob(4 + cipher.size());
  blob[0] = uint8_t(n >> 24);
  blob[1] = uint8_t(n >> 16);
  blob[2] = uint8_t(n >> 8);
  blob[3] = uint8_t(n);
  std::copy(cipher.begin(), cipher.end(), blob.begin() + 4);
  return blob;
}

std::vector<uint8_t> Der(EVP_PKEY* key, bool priv) {
  int n = priv ? i2d_PrivateKey(key, nullptr) : i2d_PublicKey(key, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  if (priv)
    i2d_PrivateKey(key, &p);
  else
    i2d_PublicKey(key, &p);
  return out;
}

std::vector<uint8_t> Encrypt(EVP_PKEY* key, const std::vector<uint8_t>& message) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  std::vector<uint8_t> out(512);
  size_t n = out.size();
  EVP_PKEY_encrypt(ctx, out.data(), &n, message.data(), message.size());
  EVP_PKEY_CTX_free(ctx);
  out.resize(n);
  return out;
}

double Time(const std::function<void()>& work, int iterations, int rounds) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) work();
    std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / iterations);
  }
  return best;
}

// The customer picks the same file every time.
class ChosenFile final : public transactions::TransactionDialogs {
 public:
  explicit ChosenFile(std::u16string path) : path_(std::move(path)) {}
  bool ConfirmCardReinsert(card::PcscLayer&, int, const std::u16string&) override { return false; }
  std::optional<std::u16string> ChooseFile() override { return path_; }
  void SetWaitCursor(bool) override {}

 private:
  std::u16string path_;
};

}  // namespace

int main() {
  EVP_PKEY* agent = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
  EVP_PKEY* server = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
  AgentSettings settings;
  settings.blobKey = Random(16);
  settings.agentPrivateKeyBlob = Blob(Der(agent, true), settings.blobKey);
  settings.serverEncryptionKeyBlob = Blob(Der(server, false), settings.blobKey);
  settings.serverVerificationKeyBlob = Blob(Der(server, false), settings.blobKey);
  auto crypto = crypto::CreateCryptoContext(settings);
  CDataProcess log;

  auto sessionKey = Random(16);
  std::u16string keyText = crypto::Hex_EncodeWide(Encrypt(agent, sessionKey));
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(sessionKey.data(), sessionKey.size(), digest);
  std::u16string hashText = crypto::Hex_EncodeWide(std::vector<uint8_t>(digest, digest + SHA_DIGEST_LENGTH));

  const auto file = Random(kFileBytes);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "zk-file-transfer-bench.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const std::string name = path.string();
  ChosenFile dialogs(std::u16string(name.begin(), name.end()));

  std::u16string clearName, encName, content;
  int32_t length = 0;
  auto run = [&] {
    return transactions::FileTransfer(*crypto, log, dialogs, &hashText, &keyText, {clearName, encName, length},
                                      content);
  };
  if (run() != 0 || length != static_cast<int32_t>(kFileBytes)) {
    std::fprintf(stderr, "FileTransfer failed\n");
    return 2;
  }
  std::string expected = crypto::Base64_Encode(TdeaCbc(sessionKey, file));
  if (content != std::u16string(expected.begin(), expected.end())) {
    std::fprintf(stderr, "FileTransfer disagrees with OpenSSL\n");
    return 2;
  }
  double ours = Time([&] { run(); }, 5, 7);
  double reference = Time([&] { TdeaCbc(sessionKey, file); }, 5, 7);
  std::filesystem::remove(path);
  double ratio = ours / reference;
  std::printf("%-44s ours %10.1f us  openssl %10.1f us  ratio %.2f %s\n", "FileTransfer 640 KiB vs TDEA2-CBC", ours,
              reference, ratio, ratio <= kRatioLimit ? "ok" : "ABOVE LIMIT");
  EVP_PKEY_free(agent);
  EVP_PKEY_free(server);
  return ratio <= kRatioLimit ? 0 : 1;
}
