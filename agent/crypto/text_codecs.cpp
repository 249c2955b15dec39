/*
 * Converts bytes to hex and base64 text and back, and narrows or widens between UTF-16 units and
 * bytes. The wide hex routines pass through the narrow ones, except those for secret holders,
 * which run the loop themselves. Base64 encoding is left to OpenSSL, while decoding is done here
 * by table-free arithmetic that accepts characters outside the alphabet. The hex decoders report a
 * bad character with -1; the base64 decoder returns a byte count, so an empty input and a bad
 * length both give 0.
 */
#include "crypto/text_codecs.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace zk::crypto {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Value of a hex character under the lax rule, or -1.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The mask wraps letters past F instead of refusing them: G is 16 and becomes 0, Z is 35 and
  // becomes 3.
  if (c >= 'A' && c <= 'Z') return (c - 'A' + 10) & 0x0F;
  if (c >= 'a' && c <= 'z') return (c - 'a' + 10) & 0x0F;
  return -1;
}

uint32_t Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;  // outside the alphabet (including a misplaced '='): counts as 0
}

}  // namespace

std::vector<uint8_t> Text_Narrow(std::u16string_view text) {
  std::vector<uint8_t> out(text.size());
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<uint8_t>(text[i] & 0xFF);
  return out;
}

std::u16string Text_Widen(std::span<const uint8_t> bytes) {
  std::u16string out(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i];
  return out;
}

std::string Hex_Encode(std::span<const uint8_t> bytes) {
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::u16string Hex_EncodeWide(std::span<const uint8_t> bytes) {
  std::string narrow = Hex_Encode(bytes);
  return std::u16string(narrow.begin(), narrow.end());
}

std::u16string Hex_EncodeText(std::u16string_view text) {
  std::vector<uint8_t> bytes = Text_Narrow(text);
  return Hex_EncodeWide(bytes);
}

int Hex_Decode(std::string_view chars, std::vector<uint8_t>& out) {
  out.clear();
  out.reserve((chars.size() + 1) / 2);
  // An odd last digit becomes the high nibble of a final byte, so "ABC" gives AB C0.
  for (size_t i = 0; i < chars.size(); i += 2) {
    int high = HexValue(static_cast<uint8_t>(chars[i]));
    if (high < 0) return -1;
    int low = 0;
    if (i + 1 < chars.size()) {
      low = HexValue(static_cast<uint8_t>(chars[i + 1]));
      if (low < 0) return -1;
    }
    out.push_back(static_cast<uint8_t>((high << 4) | low));
  }
  return 0;
}

int Hex_DecodeWide(std::u16string_view text, std::vector<uint8_t>& out) {
  // The high half of each unit is dropped before the digits are checked, so U+0141 is read as the
  // letter A.
  std::vector<uint8_t> narrow = Text_Narrow(text);
  return Hex_Decode(std::string_view(reinterpret_cast<const char*>(narrow.data()), narrow.size()), out);
}

int Hex_DecodeWide(std::u16string_view text, SecureBytes& out) {
  WipeBytes(out);
  out.reserve((text.size() + 1) / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexValue(static_cast<uint8_t>(text[i] & 0xFF));
    if (high < 0) return -1;
    int low = 0;
    if (i + 1 < text.size()) {
      low = HexValue(static_cast<uint8_t>(text[i + 1] & 0xFF));
      if (low < 0) return -1;
    }
    out.push_back(static_cast<uint8_t>((high << 4) | low));
  }
  return 0;
}

void Hex_EncodeWide(std::span<const uint8_t> bytes, SecureU16Text& out) {
  out.clear();
  // Room for the whole result is taken at once, so that the appends need not move the secret text
  // to a larger block and leave a copy behind.
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(static_cast<char16_t>(kHexDigits[b >> 4]));
    out.push_back(static_cast<char16_t>(kHexDigits[b & 0x0F]));
  }
}

std::string Base64_Encode(std::span<const uint8_t> bytes) {
  std::string out;
  // EVP_EncodeBlock takes an int count; encode in chunks of whole groups.
  constexpr size_t kChunk = size_t{3} * 1024 * 1024;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::string piece;
  // A chunk is a multiple of 3 bytes, so only the last piece can end in padding and the pieces
  // join into one valid text.
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    size_t n = std::min(kChunk, bytes.size() - at);
    // EVP_EncodeBlock also writes a closing zero byte that its return value leaves out, hence the
    // extra place: 4 bytes give 8 characters and need 9.
    piece.resize((n + 2) / 3 * 4 + 1);
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(piece.data()), bytes.data() + at, static_cast<int>(n));
    out.append(piece.data(), static_cast<size_t>(written));
  }
  return out;
}

int Base64_EncodeWide(std::span<const uint8_t> bytes, size_t capacity, std::u16string& out) {
  if (bytes.size() >= kBase64MaxInput) return -1;
  std::string text = Base64_Encode(bytes);
  // When the capacity is too small the output keeps its former text; the caller can tell by
  // comparing the returned length with the capacity it gave.
  if (capacity >= text.size()) out.assign(text.begin(), text.end());
  return static_cast<int>(text.size());
}

int Base64_DecodeWide(std::u16string_view text, std::vector<uint8_t>& out) {
  out.clear();
  std::string chars;
  chars.reserve(text.size());
  for (char16_t unit : text) {
    auto c = static_cast<char>(unit & 0xFF);
    if (c != '\r' && c != '\n') chars.push_back(c);
  }
  // The length is judged after the line breaks are gone. Requiring one whole group also makes the
  // look at the last two characters below valid.
  if (chars.size() < 4 || chars.size() % 4 != 0 || chars.size() / 4 * 3 > static_cast<size_t>(INT_MAX)) return 0;
  size_t padding = 0;
  // Only "=" at the very end shortens the result. In "AA=A" it is read as 0 and the group still
  // gives three bytes.
  if (chars.back() == '=') padding = chars[chars.size() - 2] == '=' ? 2 : 1;
  size_t groups = chars.size() / 4;
  size_t fullGroups = padding ? groups - 1 : groups;
  out.reserve(groups * 3);
  auto group = [&](size_t g) {
    const auto* c = reinterpret_cast<const uint8_t*>(chars.data() + 4 * g);
    return (Base64Value(c[0]) << 18) | (Base64Value(c[1]) << 12) | (Base64Value(c[2]) << 6) | Base64Value(c[3]);
  };
  for (size_t g = 0; g < fullGroups; ++g) {
    uint32_t v = group(g);
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  // The padded group gives two bytes for one "=" and one byte for two: "TWE=" makes v 0x4D6100 and
  // yields 4D 61.
  if (padding) {
    uint32_t v = group(groups - 1);
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (padding == 1) out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return static_cast<int>(out.size());
}

}  // namespace zk::crypto
