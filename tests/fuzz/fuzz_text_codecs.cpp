// The hex, base64 and narrowing codecs and the UTF conversions on arbitrary
// input, with the round trips that must hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "crypto/text_codecs.h"

namespace c = zk::crypto;

// The first byte sets the base64 capacity; the rest is viewed as bytes, as characters and as
// little-endian UTF-16 units. An odd last byte is left out of the units: 5 bytes give 2.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t capacity = data[0] * 4u;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  std::string_view chars(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);

  // Decoders on anything.
  std::vector<uint8_t> out;
  c::Hex_Decode(chars, out);
  // Rounded up to leave room for a lone last digit: 3 characters may give at most 2 bytes.
  if (out.size() > (chars.size() + 1) / 2) __builtin_trap();
  c::Hex_DecodeWide(wide, out);
  int n = c::Base64_DecodeWide(c::Text_Widen(bytes), out);
  if (n < 0 || static_cast<size_t>(n) > bytes.size()) __builtin_trap();
  c::Base64_DecodeWide(wide, out);
  zk::Utf16ToUtf8(zk::Utf8ToUtf16(chars));
  zk::Utf8ToUtf16(zk::Utf16ToUtf8(wide));
  std::vector<uint8_t> hexBytes;
  zk::DecodeHexBytes(chars, hexBytes);

  // Round trips.
  std::vector<uint8_t> back;
  // The four-iterator std::equal also compares lengths, so a truncated result fails too.
  if (c::Hex_Decode(c::Hex_Encode(bytes), back) != 0 ||
      !std::equal(back.begin(), back.end(), bytes.begin(), bytes.end()))
    __builtin_trap();
  if (c::Hex_DecodeWide(c::Hex_EncodeWide(bytes), back) != 0 ||
      !std::equal(back.begin(), back.end(), bytes.begin(), bytes.end()))
    __builtin_trap();
  std::u16string encoded;
  int length = c::Base64_EncodeWide(bytes, capacity, encoded);
  // The returned length is the full encoded length whatever the capacity. With a first byte of 3
  // the capacity is 12, so a 16-character encoding has its length checked but skips the round
  // trip.
  if (length != static_cast<int>(c::Base64_Encode(bytes).size())) __builtin_trap();
  if (static_cast<size_t>(length) <= capacity) {
    back.clear();
    c::Base64_DecodeWide(encoded, back);
    if (!std::equal(back.begin(), back.end(), bytes.begin(), bytes.end())) __builtin_trap();
  }
  std::vector<uint8_t> narrowed = c::Text_Narrow(c::Text_Widen(bytes));
  if (!std::equal(narrowed.begin(), narrowed.end(), bytes.begin(), bytes.end())) __builtin_trap();
  // Two digits per UTF-16 unit, not four.
  if (c::Hex_EncodeText(wide).size() != 2 * wide.size()) __builtin_trap();
  return 0;
}
