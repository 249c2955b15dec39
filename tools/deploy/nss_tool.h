// NSS's own certutil (Debian's libnss3-tools), run directly without a shell
// on one sql: database: the only code that changes a browser's trust store.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace deploy {

struct NssEntry {
  std::string nickname;
  std::string trust;  // certutil's "SSL,S/MIME,JAR/XPI" flags, e.g. "C,,"
};

// Parses the table `certutil -L` prints (two heading lines, then one line per
// certificate: the nickname, spaces, the trust flags).
std::vector<NssEntry> ParseCertutilList(const std::string& text);

class NssTool {
 public:
  // certutil from PATH; Found() is false when it is not installed.
  NssTool();
  bool Found() const { return !program_.empty(); }

  // Each returns false and sets error (certutil's own words) on failure.
  bool Create(const std::filesystem::path& db, std::string& error) const;  // empty password
  bool List(const std::filesystem::path& db, std::vector<NssEntry>& out, std::string& error) const;
  // The PEM of every certificate under the nickname.
  bool Export(const std::filesystem::path& db, const std::string& nickname, std::string& pem, std::string& error) const;
  // Adds the CA certificate of caFile as a trusted issuer of TLS servers.
  bool AddCa(const std::filesystem::path& db, const std::string& nickname, const std::filesystem::path& caFile,
             std::string& error) const;
  // Deletes every certificate under a nickname the database holds (certutil
  // deletes one a run).
  bool DeleteAll(const std::filesystem::path& db, const std::string& nickname, std::string& error) const;

 private:
  bool Run(const std::vector<std::string>& arguments, std::string* out, std::string& error) const;
  std::filesystem::path program_;
};

}  // namespace deploy
