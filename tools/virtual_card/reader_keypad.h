// A card in a PIN-pad reader also stands in for the reader's keypad: the
// reader model, recognised by the beginning of its name, decides which
// command the keypad answers (the agent's PIN-entry classes):
//   class 0  no keypad; every APDU reaches the card as sent
//   class 1, 3  VERIFY 00 20 00 10 08 with the all-FF block: the reader puts the
//            PIN typed on its keypad in the block; with the all-F0 block it runs
//            a keypad PIN change (old PIN, new PIN)
//   class 2  VERIFY 80 20 00 10 without data: the reader collects the PIN and
//            sends an ordinary VERIFY with it
#pragma once

#include <string_view>

namespace zk::vcard {

int KeypadClassOfReader(std::string_view readerName);

}  // namespace zk::vcard
