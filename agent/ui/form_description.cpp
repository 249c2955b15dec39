/*
 * Extracts the captions, the time-out and the input rows of a dialog from page text by plain
 * searching. ReadFormDescription resets the form, reads the single-value tags over the whole text,
 * then counts the rows and has ReadRow locate each by its index. Numbers pass through FormInt, and
 * texts are cut to fixed limits on the way. The list functions at the end work on their own, on
 * texts separated by semicolons.
 */
#include "ui/form_description.h"

#include <climits>

namespace zk::ui {
namespace {

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// First position at or after `from` where `needle` occurs, comparing the
// ASCII letters A..Z without case; npos when there is none.
size_t FindNoCase(std::u16string_view text, std::u16string_view needle, size_t from = 0) {
  if (needle.empty() || text.size() < needle.size()) return std::u16string_view::npos;
  // The sum on the left keeps the test free of unsigned underflow, and a start beyond the end
  // simply finds nothing.
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && LowerAscii(text[i + j]) == LowerAscii(needle[j])) ++j;
    if (j == needle.size()) return i;
  }
  return std::u16string_view::npos;
}

// Strips codes below 32 only, so blanks survive: CR LF, blank, "OK", tab becomes a blank and "OK".
std::u16string_view TrimControls(std::u16string_view value) {
  while (!value.empty() && value.front() < 32) value.remove_prefix(1);
  while (!value.empty() && value.back() < 32) value.remove_suffix(1);
  return value;
}

std::u16string Cut(std::u16string_view value, size_t units) { return std::u16string(value.substr(0, units)); }

// The value of one single-value tag, or nothing when the tag is not closed.
std::optional<std::u16string> TagValue(std::u16string_view text, std::u16string_view opening,
                                       std::u16string_view closingPrefix) {
  size_t start = FindNoCase(text, opening);
  if (start == std::u16string_view::npos) return std::nullopt;
  start += opening.size();
  // The closing text is passed without its ">", so "</Title >" also ends a title. The search
  // begins behind the opening tag, so an earlier closing tag is ignored.
  size_t end = FindNoCase(text, closingPrefix, start);
  if (end == std::u16string_view::npos) return std::nullopt;
  return Cut(TrimControls(text.substr(start, end - start)), kMaxTagValueUnits);
}

// An empty value passes too, so an empty XOffset tag sets the offset to 0 instead of leaving the
// default 4.
bool AllDigits(std::u16string_view value) {
  for (char16_t c : value) {
    auto low = static_cast<uint8_t>(c & 0xFF);
    if (low < '0' || low > '9') return false;
  }
  return true;
}

void ReadTags(std::u16string_view text, FormDescription& form) {
  form.caption = TagValue(text, u"<Capital>", u"</Capital");
  form.title = TagValue(text, u"<Title>", u"</Title");
  form.timeOutText = TagValue(text, u"<TimeOut>", u"</TimeOut");
  // Stays unset when the tag is missing, which keeps "no time-out given" apart from a time-out of
  // 0.
  if (form.timeOutText) form.timeOut = FormInt(*form.timeOutText);
  form.outMsg = TagValue(text, u"<OutMsg>", u"</OutMsg");
  form.confirm = TagValue(text, u"<Confirm>", u"</Confirm");
  form.cancel = TagValue(text, u"<Cancel>", u"</Cancel");
  if (auto chip = TagValue(text, u"<ChipFlag>", u"</ChipFlag")) form.chipFlag = FormInt(*chip);
  // A value with a sign or a letter leaves the default: "7" gives 7, "-3" leaves 4. No upper limit
  // is applied here.
  if (auto x = TagValue(text, u"<XOffset>", u"</XOffset"); x && AllDigits(*x)) form.xOffset = FormInt(*x);
  if (auto y = TagValue(text, u"<YOffset>", u"</YOffset"); y && AllDigits(*y)) form.yOffset = FormInt(*y);
}

// The attribute's value: between the first double quote after the first
// occurrence of its name and the next one. `behind` moves past the closing
// quote when the attribute is found.
std::u16string Attribute(std::u16string_view row, std::u16string_view name, size_t& behind) {
  size_t at = FindNoCase(row, name);
  if (at == std::u16string_view::npos) return {};
  // In ` Name="PIN" Type="4"` the quotes for Name are at 6 and 10, so the value is "PIN" and
  // behind becomes 11. A missing name or quote leaves behind as it was.
  size_t open = row.find(u'"', at + name.size());
  if (open == std::u16string_view::npos) return {};
  size_t close = row.find(u'"', open + 1);
  if (close == std::u16string_view::npos) return {};
  behind = close + 1;
  return Cut(row.substr(open + 1, close - open - 1), kMaxTagValueUnits);
}

std::u16string LabelText(std::u16string_view name) {
  std::u16string label;
  for (size_t i = 0; i < name.size(); ++i) {
    // Pairs are taken from the left, so "%%%" gives a line break and one "%". The cut comes after
    // the replacement, so a break counts as two units.
    if (name[i] == u'%' && i + 1 < name.size() && name[i + 1] == u'%') {
      label += u"\r\n";
      ++i;
    } else {
      label += name[i];
    }
  }
  return Cut(label, kMaxTagValueUnits);
}

// A row without Type thus becomes a drop-down, and one without Ciph counts as not enciphered.
char16_t FirstOr0(const std::u16string& value) { return value.empty() ? u'0' : value.front(); }

int ReadRow(std::u16string_view text, size_t index, FormRow& row) {
  constexpr std::u16string_view kOpen = u"<WebNode";
  size_t at = std::u16string_view::npos;
  size_t from = 0;
  // The search starts again from the top for each row and ignores letter case, unlike
  // CountWebNodes. A "<webnode" is therefore not counted but still takes up an index.
  for (size_t n = 0; n <= index; ++n) {
    at = FindNoCase(text, kOpen, from);
    if (at == std::u16string_view::npos) return -1;
    from = at + 9;
  }
  size_t start = at + kOpen.size();
  std::u16string_view rest = text.substr(start);
  size_t selfClose = rest.find(u"/>");
  size_t closeTag = FindNoCase(rest, u"</WebNode");
  std::u16string_view rowText;
  // Whichever end mark comes first closes the row, and it stays in rowText ("</WebNode" is 9
  // units) because the list branch searches for it again. With neither mark the row text is empty
  // and the attributes fall back to their defaults.
  if (selfClose != std::u16string_view::npos && (closeTag == std::u16string_view::npos || selfClose < closeTag))
    rowText = rest.substr(0, selfClose + 2);
  else if (closeTag != std::u16string_view::npos)
    rowText = rest.substr(0, closeTag + 9);
  rowText = rowText.substr(0, kMaxRowTextUnits);

  // Each attribute found overwrites behind, so it ends after the last one found in this reading
  // order, not in text order.
  size_t behind = 0;
  std::u16string name = Attribute(rowText, u"Name", behind);
  std::u16string type = Attribute(rowText, u"Type", behind);
  std::u16string ciph = Attribute(rowText, u"Ciph", behind);
  std::u16string len = Attribute(rowText, u"Len", behind);
  std::u16string minL = Attribute(rowText, u"minL", behind);
  std::u16string readOnly = Attribute(rowText, u"ReadOnly", behind);
  std::u16string def = Attribute(rowText, u"Default", behind);

  row = FormRow{};
  row.label = LabelText(name);
  row.type = FirstOr0(type);
  row.ciph = FirstOr0(ciph);
  row.maxLen = FormInt(len);
  row.minLen = FormInt(minL);
  row.readOnly = FormInt(readOnly);
  if (row.type != kRowList) {
    row.listDisabled = true;
    if (!def.empty()) {
      row.defaultText = Cut(def, kMaxDefaultUnits);
      // With maxLen 6 a default of "12345678" becomes "123456". Enciphered text is left alone,
      // since maxLen counts clear characters and a cut would spoil the cipher text.
      if (row.maxLen > 0 && !row.enciphered()) row.defaultText = Cut(row.defaultText, static_cast<size_t>(row.maxLen));
    }
    return 0;
  }
  row.defaultIndex = FormInt(def);
  // The content: behind the first ">" after the last attribute, leading
  // blanks and line breaks skipped, up to the next "</WebNode".
  size_t gt = rowText.find(u'>', behind);
  if (gt != std::u16string_view::npos) {
    size_t begin = gt + 1;
    while (begin < rowText.size() && (rowText[begin] == u' ' || rowText[begin] == u'\r' || rowText[begin] == u'\n'))
      ++begin;
    size_t end = FindNoCase(rowText, u"</WebNode", begin);
    // If the row cut above removed the closing tag, listText stays empty.
    if (end != std::u16string_view::npos) row.listText = Cut(rowText.substr(begin, end - begin), kMaxListUnits);
  }
  return 0;
}

}  // namespace

bool IsKeypadRow(char16_t type) {
  // The range test relies on the codes '4' to '7' being consecutive; plain text '3' and lists '0'
  // are typed or chosen elsewhere.
  return type == kRowDigits || type == kRowAlnum || (type >= kRowPin && type <= kRowDigitsMasked);
}

bool IsMaskedRow(char16_t type) { return type >= kRowPin && type <= kRowDigitsMasked; }

int32_t FormInt(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Clamping to 2147483648, one above INT32_MAX, lets "-2147483648" come out exactly, while the
    // positive case is lowered below. It also keeps the next multiplication by ten well inside 64
    // bits.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

int CountWebNodes(std::u16string_view text) {
  int count = 0;
  for (size_t at = text.find(u"<WebNode"); at != std::u16string_view::npos; at = text.find(u"<WebNode", at + 1))
    ++count;
  return count;
}

int ReadFormDescription(const std::u16string* text, FormDescription& form) {
  // Done before the checks, so a reused form keeps no old values even when an error is returned.
  form = FormDescription{};
  if (!text) return -1;
  if (text->empty()) return -3;
  ReadTags(*text, form);
  // Rows beyond kMaxFormRows are dropped without an error; CountWebNodes itself still reports the
  // full number.
  size_t rows = std::min(static_cast<size_t>(CountWebNodes(*text)), kMaxFormRows);
  form.rows.resize(rows);
  for (size_t n = 0; n < rows; ++n)
    if (int rc = ReadRow(*text, n, form.rows[n]); rc != 0) return rc;
  return 0;
}

std::u16string EndWithDoubleSeparator(std::u16string_view list) {
  std::u16string out(list);
  if (out.size() >= 2 && out.ends_with(u";;")) return out;
  if (!out.empty() && out.back() == u';') return out + u";";
  return out + u";;";
}

std::vector<std::u16string> ListItems(std::u16string_view list, size_t cut) {
  std::vector<std::u16string> items;
  size_t start = 0;
  bool first = true;
  while (start < list.size()) {
    // The first character of every item but the first belongs to it even
    // when it is a separator.
    size_t sep = list.find(u';', first ? start : start + 1);
    // Text after the last separator is not an item. "A;;B;;" gives "A" and ";B", and the final ";"
    // adds no empty item.
    if (sep == std::u16string_view::npos) break;
    items.push_back(Cut(list.substr(start, sep - start), cut));
    start = sep + 1;
    first = false;
  }
  return items;
}

std::u16string GetListItem(std::u16string_view list, int index) {
  std::u16string text(list);
  // ListItems needs a closing separator: "A;B" becomes "A;B;", so index 1 finds "B".
  if (text.empty() || text.back() != u';') text += u';';
  auto items = ListItems(text, kComboItemUnits);
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return {};
  return items[static_cast<size_t>(index)];
}

}  // namespace zk::ui
