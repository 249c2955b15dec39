#include "reader_keypad.h"

#include <array>
#include <utility>

namespace zk::vcard {

int KeypadClassOfReader(std::string_view readerName) {
  // Compared in this order: "... Connectable II" must win over "... Connectable".
  static constexpr std::array<std::pair<std::string_view, int>, 5> kModels{{
      {"Todos eCode Connectable II", 1},
      {"ACS ACR83U", 2},
      {"Todos eCode Connectable", 3},
      {"ACS APG8201", 1},
      {"CASTLES EZpad", 2},
  }};
  for (const auto& [prefix, keypadClass] : kModels) {
    if (readerName.substr(0, prefix.size()) == prefix) return keypadClass;
  }
  return 0;
}

}  // namespace zk::vcard
