// The page's form description of the PIN-pad dialog: a search for fixed tag
// texts, not an XML parser. Its matching rules (and their quirks) are what
// bank pages rely on, so they are kept exactly: tags match in any ASCII
// letter case, rows are counted by "<WebNode" in exactly these letters, an
// attribute is the first occurrence of its name anywhere in the row text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zk::ui {

inline constexpr size_t kMaxFormRows = 10;        // rows the reader keeps
inline constexpr int kMaxCommandRows = 7;         // rows BHOCommon accepts
inline constexpr size_t kMaxTagValueUnits = 127;  // tag values, attribute values, labels (cut)
inline constexpr size_t kMaxRowTextUnits = 7999;  // one row's text (cut)
inline constexpr size_t kMaxDefaultUnits = 128;   // a row's default text (cut)
inline constexpr size_t kMaxListUnits = 3999;     // list text: the 8000-byte half of the list buffer (cut)
inline constexpr size_t kComboItemUnits = 60;     // items as they fill a drop-down
inline constexpr size_t kChosenItemUnits = 80;    // the chosen item read back
inline constexpr int32_t kDefaultOffset = 4;      // XOffset, YOffset
inline constexpr int32_t kMaxOffset = 10;

// Row types.
inline constexpr char16_t kRowList = u'0';
inline constexpr char16_t kRowDigits = u'1';
inline constexpr char16_t kRowAlnum = u'2';
inline constexpr char16_t kRowText = u'3';
inline constexpr char16_t kRowPin = u'4';
inline constexpr char16_t kRowPin5 = u'5';
inline constexpr char16_t kRowPassword = u'6';
inline constexpr char16_t kRowDigitsMasked = u'7';

// Rows typed on the on-screen keypad.
bool IsKeypadRow(char16_t type);
// Keypad rows shown as "*".
bool IsMaskedRow(char16_t type);

struct FormRow {
  std::u16string label;  // "%%" already replaced by CR LF
  char16_t type = kRowList;
  char16_t ciph = u'0';  // anything but '0': the list or default is enciphered
  int32_t maxLen = 0;    // 0: no limit given
  int32_t minLen = 0;
  int32_t readOnly = 0;
  int32_t defaultIndex = 0;    // drop-down rows: the item selected at start
  std::u16string defaultText;  // other rows
  std::u16string listText;     // drop-down rows: the row content as received
  bool listDisabled = false;   // drop-down disabled by the row's type

  bool enciphered() const { return ciph != u'0'; }
};

struct FormDescription {
  std::optional<std::u16string> caption;  // Capital
  std::optional<std::u16string> title;    // Title
  std::optional<std::u16string> timeOutText;
  std::optional<int32_t> timeOut;  // seconds
  std::optional<std::u16string> outMsg;
  std::optional<std::u16string> confirm;
  std::optional<std::u16string> cancel;
  int32_t chipFlag = 0;
  int32_t xOffset = kDefaultOffset;
  int32_t yOffset = kDefaultOffset;
  std::vector<FormRow> rows;
};

// The system's decimal conversion: leading blanks, optional sign, digits up
// to the first non-digit; 0 without digits. Saturates instead of overflowing.
int32_t FormInt(std::u16string_view text);

// Positions at which "<WebNode" begins, in exactly these letters (the count
// the command checks against 1..7).
int CountWebNodes(std::u16string_view text);

// The text-only part of ParseFormDescription: the nine single-value tags and
// the rows' attributes and list content. 0; -1 without a description; -3 for
// an empty one; -1 when a row cannot be found. Chip-mode lists and
// enciphered values are resolved by the dialog.
int ReadFormDescription(const std::u16string* text, FormDescription& form);

// List texts: items separated by ";".
// Ends the text with ";;" (nothing, one ";" or ";;" added).
std::u16string EndWithDoubleSeparator(std::u16string_view list);
// The items as they fill a drop-down, each cut to `cut` units. The character
// right after a separator always belongs to the next item ("A;;B" gives "A"
// and ";B").
std::vector<std::u16string> ListItems(std::u16string_view list, size_t cut = kComboItemUnits);
// GetListItem: the item at index, cut to 60 units; empty when there is none.
std::u16string GetListItem(std::u16string_view list, int index);

}  // namespace zk::ui
