// File-transfer benchmark: a whole FileTransfer of a 640 KiB file (the file
// read, the session-key check, content and name enciphered, base64) with
// the file chosen by a stand-in dialog, against OpenSSL's two-key TDEA-CBC
// over the same bytes. Prints both times and the ratio (target at most
// 1.2); exits 1 when above. Keys are generated per run.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "bench_timing.h"
#include "crypto/crypto_context.h"
#include "crypto/text_codecs.h"
#include "crypto_test_support.h"
#include "transactions/file_transfer.h"

namespace {

using namespace zk;
namespace ct = zk::crypto::test;

constexpr double kRatioLimit = 1.2;
constexpr size_t kFileBytes = size_t{640} * 1024;

// The customer picks the same file every time.
class ChosenFile final : public transactions::TransactionDialogs {
 public:
  explicit ChosenFile(std::u16string path) : path_(std::move(path)) {}
  bool ConfirmCardReinsert(card::PcscLayer&, int, const std::u16string&) override { return false; }
  // Hands out a copy of the path, so repeated transfers all find the same file.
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
  settings.blobKey = ct::RandomBytes(16);
  settings.agentPrivateKeyBlob = ct::MakeBlob(ct::PrivateDer(agent), settings.blobKey);
  // One server key pair fills both the encryption and the verification slot, and one blob key
  // wraps all three blobs.
  settings.serverEncryptionKeyBlob = ct::MakeBlob(ct::PublicDer(server), settings.blobKey);
  settings.serverVerificationKeyBlob = ct::MakeBlob(ct::PublicDer(server), settings.blobKey);
  auto crypto = crypto::CreateCryptoContext(settings);
  CDataProcess log;

  auto sessionKey = ct::RandomBytes(16);
  // The session key goes in as hex text, enciphered to the agent's public key; only the private
  // key placed in the settings above can recover it.
  std::u16string keyText = crypto::Hex_EncodeWide(ct::OsslEncrypt(agent, sessionKey));
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(sessionKey.data(), sessionKey.size(), digest);
  // SHA-1 of the clear session key, 20 bytes written as 40 hex digits, which the recovered key is
  // checked against.
  std::u16string hashText = crypto::Hex_EncodeWide(std::vector<uint8_t>(digest, digest + SHA_DIGEST_LENGTH));

  const auto file = ct::RandomBytes(kFileBytes);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "zk-file-transfer-bench.bin";
  // The stream is a temporary destroyed at the end of this statement, so the data is flushed and
  // the file closed before a transfer opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const std::string name = path.string();
  ChosenFile dialogs(std::u16string(name.begin(), name.end()));

  std::u16string clearName, encName, content;
  int32_t length = 0;
  // Captures by reference, so every call writes the same output strings and length, and the checks
  // below see what the latest call left.
  auto run = [&] {
    return transactions::FileTransfer(*crypto, log, dialogs, &hashText, &keyText, {clearName, encName, length},
                                      content);
  };
  // One untimed transfer comes first to prove the result before anything is measured. The length
  // is read only after run() has returned 0 and must be 655360.
  if (run() != 0 || length != static_cast<int32_t>(kFileBytes)) {
    std::fprintf(stderr, "FileTransfer failed\n");
    return 2;
  }
  std::string expected = crypto::Base64_Encode(ct::OsslTdeaCbc(sessionKey, file, true));
  // Base64 text is pure ASCII, so widening it char by char gives the exact UTF-16 form to compare
  // with.
  if (content != std::u16string(expected.begin(), expected.end())) {
    std::fprintf(stderr, "FileTransfer disagrees with OpenSSL\n");
    return 2;
  }
  // Same call counts for both sides, 5 calls in each of 7 rounds, so the two times compare
  // directly.
  double ours = BestMicrosPerCall([&] { run(); }, 5, 7);
  double reference = BestMicrosPerCall([&] { ct::OsslTdeaCbc(sessionKey, file, true); }, 5, 7);
  // The file has to outlive the timed transfers, since each of them reads it again.
  std::filesystem::remove(path);
  double ratio = ours / reference;
  std::printf("%-44s ours %10.1f us  openssl %10.1f us  ratio %.2f %s\n", "FileTransfer 640 KiB vs TDEA2-CBC", ours,
              reference, ratio, ratio <= kRatioLimit ? "ok" : "ABOVE LIMIT");
  EVP_PKEY_free(agent);
  EVP_PKEY_free(server);
  // Status 1 means too slow; a failed or wrong transfer has already returned 2.
  return ratio <= kRatioLimit ? 0 : 1;
}
