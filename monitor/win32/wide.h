// The monitor's UTF-16 texts as the wide Win32 calls take them (wchar_t is
// 16 bits on Windows), and copies into the system's fixed text fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zk::monitor {

inline const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Copies text into field, cut to fit with its terminating zero and never
// inside a surrogate pair.
template <size_t N>
void CopyInto(wchar_t (&field)[N], std::u16string_view text) {
  static_assert(N > 0);
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  for (size_t i = 0; i < n; ++i) field[i] = static_cast<wchar_t>(text[i]);
  field[n] = L'\0';
}

}  // namespace zk::monitor
