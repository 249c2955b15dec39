// The page's form description of the PIN-pad dialog on arbitrary text, as
// 8-bit characters or as UTF-16 units: the reader answers a code and keeps
// its limits, and the list helpers take whatever list a row carries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/form_description.h"

namespace ui = zk::ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::u16string text;
  if (data[0] & 1) {
    for (size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  } else {
    for (size_t i = 1; i < size; ++i) text.push_back(data[i]);
  }

  ui::FormDescription form;
  ui::ReadFormDescription(&text, form);
  if (form.rows.size() > ui::kMaxFormRows) __builtin_trap();
  for (const auto* value : {&form.caption, &form.title, &form.timeOutText, &form.outMsg, &form.confirm, &form.cancel})
    if (*value && (*value)->size() > ui::kMaxTagValueUnits) __builtin_trap();
  for (const ui::FormRow& row : form.rows) {
    if (row.defaultText.size() > ui::kMaxDefaultUnits || row.listText.size() > ui::kMaxListUnits) __builtin_trap();
    for (const std::u16string& item : ui::ListItems(row.listText))
      if (item.size() > ui::kComboItemUnits) __builtin_trap();
    for (int index : {-1, 0, 1, 7, row.defaultIndex})
      if (ui::GetListItem(row.listText, index).size() > ui::kComboItemUnits) __builtin_trap();
    std::u16string ended = ui::EndWithDoubleSeparator(row.listText);
    if (ended.size() < 2 || ended.compare(ended.size() - 2, 2, u";;") != 0) __builtin_trap();
  }
  ui::CountWebNodes(text);
  ui::FormInt(text);
  return 0;
}
