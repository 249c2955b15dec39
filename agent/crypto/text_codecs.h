// Hex and base64 codecs and the plain narrowing/widening between UTF-16
// texts and bytes. Their lax rules are relied on by the bank pages: hex
// input takes any letter (only the low four bits of its value count) and an
// odd last digit; base64 input ignores CR/LF and reads unknown characters as 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure_bytes.h"
#include "base/secure_text.h"

namespace zk::crypto {

// Largest input the wide base64 encoder takes.
inline constexpr size_t kBase64MaxInput = 0x1000000;

// Low 8 bits of each unit / each byte zero-extended.
std::vector<uint8_t> Text_Narrow(std::u16string_view text);
std::u16string Text_Widen(std::span<const uint8_t> bytes);

// Upper-case hex, high nibble first.
std::string Hex_Encode(std::span<const uint8_t> bytes);
std::u16string Hex_EncodeWide(std::span<const uint8_t> bytes);
// Hex of the narrowed text, as UTF-16 characters.
std::u16string Hex_EncodeText(std::u16string_view text);

// Pairs of characters to bytes (count/2 rounded up). 0, or -1 at the first
// character that is neither a digit nor an ASCII letter; the bytes decoded
// before it stay in the output.
int Hex_Decode(std::string_view chars, std::vector<uint8_t>& out);
int Hex_DecodeWide(std::u16string_view text, std::vector<uint8_t>& out);
// The same into holders for secrets, with no intermediate copies.
int Hex_DecodeWide(std::u16string_view text, SecureBytes& out);
void Hex_EncodeWide(std::span<const uint8_t> bytes, SecureU16Text& out);

// RFC 4648 with "=" padding, no line breaks. Returns the characters.
std::string Base64_Encode(std::span<const uint8_t> bytes);
// Encodes and widens into the output only when capacity (characters) is at
// least the encoded length; returns the encoded length either way, or -1
// for an input of kBase64MaxInput bytes or more.
int Base64_EncodeWide(std::span<const uint8_t> bytes, size_t capacity, std::u16string& out);
// Number of bytes decoded into the output, or 0 for a bad length.
int Base64_DecodeWide(std::u16string_view text, std::vector<uint8_t>& out);

}  // namespace zk::crypto
