// A small INI reader for card profiles: "[section]" lines, "key = value"
// lines, comments starting with ';' or '#'. Keys are "section.key"; a key may
// appear once. Values are trimmed; everything after the first '=' belongs to
// the value (so "pin = 12;34" keeps "12;34" -- comments are whole lines only).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zk::vcard {

struct IniValue {
  std::string text;
  int line = 0;        // 0 for values set on the command line
  std::string source;  // the file the value came from
};

class IniFile {
 public:
  IniFile() = default;
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;
  // Profiles hold PINs and keys: their text is wiped with the file.
  ~IniFile();

  // Parses text; on failure returns false and puts "line N: why" in error.
  bool Parse(std::string_view text, const std::string& source, std::string& error);

  // Adds or replaces "section.key" (command-line overrides).
  void Set(const std::string& key, std::string value) { values_[key] = IniValue{std::move(value), 0, "--set"}; }

  // Takes every value of other, replacing values of the same key.
  void Overlay(const IniFile& other);

  // The value, or nullptr; marks the key as used.
  const IniValue* Find(const std::string& key) const;

  // Keys that no Find asked for (misspelt keys in a profile).
  std::string UnusedKeys() const;

 private:
  std::map<std::string, IniValue> values_;
  mutable std::map<std::string, bool> used_;
};

}  // namespace zk::vcard
