#include "deployment_writer.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "kit_folder.h"
#include "local_ca.h"
#include "platform/own_folder.h"

namespace deploy {
namespace {

constexpr uint32_t kPublicMode = 0644;
constexpr uint32_t kSecretMode = 0600;
constexpr size_t kMaxPemFileBytes = 65536;

constexpr char kCaFile[] = "ca.pem";
constexpr char kCertFile[] = "agent-cert.pem";
constexpr char kKeyFile[] = "agent-key.pem";

// Wipes whatever the string holds when the scope ends, early returns included. Declare it after
// the string it refers to: locals are destroyed in reverse order, so the wipe then runs while the
// string still exists.
struct Wiped {
  std::string& text;
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

bool Write(const platform::OwnFolder& folder, const std::string& name, const std::string& text, uint32_t mode,
           std::string& error) {
  // WriteFile gives zero or an errno value, which becomes the reason after the path in the
  // message.
  if (int e = folder.WriteFile(name, text, mode); e != 0) {
    error = "cannot write " + (folder.Path() / name).string() + ": " + std::strerror(e);
    return false;
  }
  return true;
}

// A stop after the first write leaves a new key beside the old certificate, which MaterialProblem
// reports as a key that is not the certificate's.
bool WriteTls(const platform::OwnFolder& folder, const TlsMaterial& tls, std::string& error) {
  // The key and the certificate first: a CA beside a certificate it did
  // not sign is damaged and made afresh at the next start.
  return Write(folder, kKeyFile, tls.serverKeyPem, kSecretMode, error) &&
         Write(folder, kCertFile, tls.serverPem, kPublicMode, error) &&
         Write(folder, kCaFile, tls.caPem, kPublicMode, error);
}

// An empty PEM means there is nothing to write for that key and counts as success; a file already
// there under that name is left as it is.
bool WriteServerKeys(const platform::OwnFolder& folder, const BankServerKeys& keys, std::string& error) {
  return (keys.agentPublicPem.empty() || Write(folder, "agent-public.pem", keys.agentPublicPem, kPublicMode, error)) &&
         (keys.serverEncryptionPrivatePem.empty() ||
          Write(folder, "server-encryption-private.pem", keys.serverEncryptionPrivatePem, kSecretMode, error)) &&
         (keys.serverSigningPrivatePem.empty() ||
          Write(folder, "server-signing-private.pem", keys.serverSigningPrivatePem, kSecretMode, error));
}

// Call this after the last write: it overwrites the text in place. The agent's public key needs no
// wiping.
void WipeKeys(BankServerKeys& keys) {
  OPENSSL_cleanse(keys.serverEncryptionPrivatePem.data(), keys.serverEncryptionPrivatePem.size());
  OPENSSL_cleanse(keys.serverSigningPrivatePem.data(), keys.serverSigningPrivatePem.size());
}

// Sets missing for an absent file alone. After another read failure it stays false, so
// EnsureIdentity treats the identity as present and has the text judged by MaterialProblem.
std::string ReadText(const platform::OwnFolder& folder, const std::string& name, platform::FileAccess* access,
                     bool& missing) {
  std::vector<uint8_t> bytes;
  auto result = folder.ReadFile(name, bytes, kMaxPemFileBytes, access);
  missing = result == platform::ReadResult::Missing;
  std::string text(bytes.begin(), bytes.end());
  // The bytes may be a private key, so this buffer is wiped before it is freed; wiping the
  // returned copy is up to the caller.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return text;
}

}  // namespace

bool WriteDeployment(const DeploymentOptions& options, std::string& caFingerprint, std::string& error) {
  auto root = OpenKitFolder(options.dir, platform::FolderSharing::None, error);
  if (!root) return false;
  auto tlsFolder = root->Sub("tls", platform::FolderSharing::None, error);
  if (!tlsFolder) return false;
  auto bankFolder = root->Sub("bank", platform::FolderSharing::None, error);
  if (!bankFolder) return false;

  TlsMaterial tls;
  Wiped wipeKey{tls.serverKeyPem};
  if (!MakeTlsMaterial(tls, error)) return false;
  std::string conf;
  Wiped wipeConf{conf};
  BankServerKeys serverKeys;
  conf += "# ZynKolvarAgent deployment settings, made by ZynKolvarDeploy.\n";
  conf += "# Keep this file private: it holds the key that opens the stored RSA keys.\n\n";
  conf += "# TLS credentials of the local HTTPS server (paths relative to this file).\n";
  conf += "tls_certificate_file = tls/agent-cert.pem\n";
  conf += "tls_private_key_file = tls/agent-key.pem\n\n";
  bool ok = MakeBankSettings(options.bank, conf, serverKeys, error);
  conf += "\n# Optional folder overrides (documents: log switch and log files).\n";
  conf += "# documents_dir = /path\n# appdata_dir = /path\n# install_dir = /path\n";
  ok = ok && WriteTls(*tlsFolder, tls, error) && WriteServerKeys(*bankFolder, serverKeys, error) &&
       Write(*root, "agent.conf", conf, kSecretMode, error);
  WipeKeys(serverKeys);
  if (ok) caFingerprint = Sha256Fingerprint(tls.caPem);
  return ok;
}

bool WriteBankSettingsFile(const BankSettingsOptions& options, std::string& error) {
  auto name = options.file.filename().string();
  if (name.empty() || name == "." || name == "..") {
    error = "name the settings file, not a folder: " + options.file.string();
    return false;
  }
  auto parent = options.file.parent_path().empty() ? std::filesystem::path(".") : options.file.parent_path();
  // Others may read the folder (a bank's work folder), never change it.
  auto folder = OpenKitFolder(parent, platform::FolderSharing::ReadOnly, error);
  if (!folder) return false;
  std::optional<platform::OwnFolder> keysFolder;
  if (options.serverKeysDir) {
    keysFolder = OpenKitFolder(*options.serverKeysDir, platform::FolderSharing::None, error);
    if (!keysFolder) return false;
  } else if (!options.bank.agentKey || !options.bank.serverEncryptionKey || !options.bank.serverVerificationKey) {
    error =
        "keys are made here: name --bank-keys DIR for the bank server's side of them, or give "
        "--agent-key, --server-encryption-key and --server-verification-key";
    return false;
  }
  std::string conf;
  Wiped wipeConf{conf};
  BankServerKeys serverKeys;
  conf += "# ZynKolvarAgent bank settings (bank.conf), made by ZynKolvarDeploy: the same on every\n";
  conf += "# desktop of the bank. Each user's TLS identity is made by the agent itself.\n\n";
  bool ok = MakeBankSettings(options.bank, conf, serverKeys, error) &&
            (!keysFolder || WriteServerKeys(*keysFolder, serverKeys, error)) &&
            Write(*folder, name, conf, kSecretMode, error);
  WipeKeys(serverKeys);
  return ok;
}

bool EnsureIdentity(const std::filesystem::path& dir, long days, IdentityOutcome& outcome, std::string& caFingerprint,
                    std::string& why, std::string& error) {
  auto folder = OpenKitFolder(dir, platform::FolderSharing::None, error);
  if (!folder) return false;
  // Two agents of the user starting together judge and write one after
  // the other; `trust` takes the same lock.
  auto lock = folder->Lock(kIdentityLockFile, error);
  if (!lock) return false;
  TlsMaterial current;
  Wiped wipeCurrent{current.serverKeyPem};
  platform::FileAccess keyAccess;
  bool caMissing = false, certMissing = false, keyMissing = false;
  current.caPem = ReadText(*folder, kCaFile, nullptr, caMissing);
  current.serverPem = ReadText(*folder, kCertFile, nullptr, certMissing);
  current.serverKeyPem = ReadText(*folder, kKeyFile, &keyAccess, keyMissing);
  why.clear();
  if (caMissing && certMissing && keyMissing) {
    outcome = IdentityOutcome::Created;
  } else {
    if (!keyMissing && (keyAccess.mode & 077) != 0) why = "the key is open to other users";
    if (why.empty()) why = MaterialProblem(current, kRenewWithinDays);
    if (why.empty()) {
      outcome = IdentityOutcome::Current;
      caFingerprint = Sha256Fingerprint(current.caPem);
      return true;
    }
    outcome = IdentityOutcome::Renewed;
  }
  TlsMaterial fresh;
  Wiped wipeFresh{fresh.serverKeyPem};
  if (!MakeTlsMaterial(fresh, error, days) || !WriteTls(*folder, fresh, error)) return false;
  caFingerprint = Sha256Fingerprint(fresh.caPem);
  return true;
}

}  // namespace deploy
