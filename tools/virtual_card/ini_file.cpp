/*
 * Reads INI text into a map from "section.key" to the value with its line and source. Parse fills
 * one object, Overlay lays a second over it, and Find hands out values while noting which keys
 * were asked for. UnusedKeys therefore means something only after the lookups are done.
 */
#include "ini_file.h"

#include <openssl/crypto.h>

#include <cctype>

namespace zk::vcard {
namespace {

// Also removes the carriage return of files with CRLF line ends. The casts are needed because
// isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace

IniFile::~IniFile() {
  for (auto& [key, value] : values_) {
    if (!value.text.empty()) OPENSSL_cleanse(value.text.data(), value.text.size());
  }
}

// Stops at the first bad line, and entries read before it stay in the map. Calling it again on the
// same object refuses keys already present, so overrides belong in Overlay or Set.
bool IniFile::Parse(std::string_view text, const std::string& source, std::string& error) {
  std::string section;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A lone "[" fails on its last character, and "[]" fails because an empty name is no name.
      if (line.back() != ']' || !IsName(Trim(line.substr(1, line.size() - 2)))) {
        error = "line " + std::to_string(number) + ": bad section header";
        return false;
      }
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      error = "line " + std::to_string(number) + ": expected key = value";
      return false;
    }
    std::string_view key = Trim(line.substr(0, eq));
    if (!IsName(key) || section.empty()) {
      error = "line " + std::to_string(number) + (section.empty() ? ": key outside a [section]" : ": bad key name");
      return false;
    }
    std::string full = section + "." + std::string(key);
    if (values_.count(full) != 0) {
      error = "line " + std::to_string(number) + ": " + full + " given twice";
      return false;
    }
    values_[full] = IniValue{std::string(Trim(line.substr(eq + 1))), number, source};
  }
  return true;
}

void IniFile::Overlay(const IniFile& other) {
  for (const auto& [key, value] : other.values_) values_[key] = value;
}

// Const for callers, hence the mutable used_. Entries are never erased, so the pointer stays good
// as long as the object lives.
const IniValue* IniFile::Find(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return nullptr;
  used_[key] = true;
  return &it->second;
}

std::string IniFile::UnusedKeys() const {
  std::string out;
  for (const auto& [key, value] : values_) {
    if (used_.count(key) == 0) out += (out.empty() ? "" : ", ") + key;
  }
  return out;
}

}  // namespace zk::vcard
