// UTF-8 / UTF-16 conversions and printf-style formatting shared by every
// layer. The agent keeps the system's texts as UTF-16 (std::u16string).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

// Standard UTF-8 to UTF-16 (invalid bytes become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view utf8);
// Standard UTF-16 to UTF-8 (lone surrogates become U+FFFD).
std::string Utf16ToUtf8(std::u16string_view utf16);

// Each byte becomes one UTF-16 unit of the same value.
std::u16string WidenBytes(std::string_view bytes);

// Upper-case hex text of bytes.
std::string HexUpper(std::span<const uint8_t> bytes);
// Value of one hex digit (either case), or -1.
int HexDigitValue(char c);
// Hex text (either case, even length) to bytes; false on any other character.
bool DecodeHexBytes(std::string_view text, std::vector<uint8_t>& out);

// The checked printf format of StrPrintf and Logf. On mingw-w64 a plain
// "printf" format means Microsoft's (no %zu); the Windows build uses the C99
// printf of mingw-w64 (__USE_MINGW_ANSI_STDIO), which is GNU's.
#ifdef __MINGW32__
#define ZK_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define ZK_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

// printf into a std::string.
std::string StrPrintf(const char* format, ...) ZK_PRINTF_FORMAT(1, 2);
std::string StrVPrintf(const char* format, va_list args);

// ASCII case-insensitive helpers.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

}  // namespace zk
