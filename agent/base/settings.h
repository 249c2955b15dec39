// The deployment's settings (agent.conf): everything a deployment supplies
// instead of the program. Loaded once at start; a missing or malformed value
// stops the agent with a message that names the setting.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zk {

inline constexpr size_t kOriginSuffixLength = 19;
inline constexpr size_t kHomeIssuerLength = 8;
inline constexpr size_t kMaxPemTextBytes = 3600;          // the prepared TLS key text
inline constexpr size_t kMaxSettingsFileBytes = 1 << 20;  // any file a setting names
inline constexpr size_t kBlobKeyBytes = 16;
inline constexpr size_t kKeyTableEntryLength = 64;
inline constexpr size_t kDisplayKeyLength = 48;
inline constexpr size_t kIvLength = 8;
inline constexpr size_t kKeyTableEntries = 4;

struct AgentSettings {
  std::filesystem::path file;  // the agent.conf this came from

  std::string certificatePem;  // tls_certificate_file, read
  std::string privateKeyPem;   // tls_private_key_file, read (may hold "\n" pairs)
  std::string originSuffix;    // origin_suffix: 19 characters beginning with "."
  std::string homeIssuer;      // home_issuer: 8 digits

  std::vector<uint8_t> blobKey;              // blob_key: 16 bytes (hex)
  std::vector<uint8_t> agentPrivateKeyBlob;  // stored blobs (hex in the file)
  std::vector<uint8_t> serverEncryptionKeyBlob;
  std::vector<uint8_t> serverVerificationKeyBlob;

  std::array<std::string, kKeyTableEntries> keyTable;  // key_table_0..3: 64 printable
  std::string displayKey;                              // 48 printable
  std::string storeIv;                                 // 8 printable
  std::string displayIv;                               // 8 printable

  std::optional<std::filesystem::path> documentsDir;
  std::optional<std::filesystem::path> appDataDir;
  std::optional<std::filesystem::path> installDir;
};

// Parses "key = value" lines ('#' and ';' start comments, [sections] are
// ignored). Returns false with the offending line number in *badLine.
bool ParseIni(const std::string& text, std::map<std::string, std::string>& out, int* badLine);

// Which kind of settings file is read.
enum class SettingsFile {
  // A user's agent.conf: readable by its owner only, and like the bank's
  // file, it and its folder changeable by nobody but its owner (or root).
  // It may name its TLS files (both of them); when it names neither, the
  // caller loads the user's TLS identity with LoadTlsCredentials.
  Private,
  // The bank's settings installed for every user (/etc/zynkolvar/bank.conf):
  // readable by all, but it and its folder owned by root (or by this user)
  // and writable by nobody else. It holds no TLS files and no folders,
  // which are each user's own.
  Bank,
};

// Loads and validates the settings. On failure returns false and sets error
// to one line naming the setting ("origin_suffix: must be 19 characters
// ...") or the file. agent.conf and the TLS private key file hold secrets:
// either one readable by the group or by others is refused, naming the file;
// a settings file or its folder that others may change, too.
bool LoadAgentSettings(const std::filesystem::path& file, AgentSettings& out, std::string& error,
                       SettingsFile kind = SettingsFile::Private);

// Reads the TLS certificate and private key files into the settings, with
// the same checks as when agent.conf names them.
bool LoadTlsCredentials(const std::filesystem::path& certificate, const std::filesystem::path& key, AgentSettings& out,
                        std::string& error);

// Wipes the secrets held by the settings (blob key, key table, display key
// and initial values) once the crypto context holds its own copies.
void WipeSettingsSecrets(AgentSettings& settings);

}  // namespace zk
