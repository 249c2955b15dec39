// The query of a request target, the argument decoding (DecodeParameter)
// and the answer encoding (EncodeUtf8) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/request_record.h"
#include "dispatch/command_context.h"
#include "server/http_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = static_cast<size_t>(data[0]) << 4 | data[1] >> 4;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  // As a request line (the target is what ParseRequestHead found) and as a
  // bare target.
  for (const std::string& request : {"GET " + text + " HTTP/1.1\r\n\r\n", text}) {
    zk::RequestRecord record;
    if (&request == &text) {
      record.text = request;
      record.target = request;
    } else {
      zk::ParseRequestHead(record, request);
    }
    zk::ParseQuery(record);
    if (record.parameters.size() > zk::kMaxRequestParameters) __builtin_trap();
    for (const auto& entry : record.parameters) {
      std::u16string decoded = zk::DecodeParameter(entry.value);
      if (decoded.size() > entry.value.size()) __builtin_trap();
      std::string encoded = zk::EncodeUtf8(decoded, capacity);
      if (encoded.size() > capacity) __builtin_trap();
    }
  }

  // Any UTF-16 text, surrogates included.
  std::u16string wide(text.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(static_cast<uint8_t>(text[2 * i]) | static_cast<uint8_t>(text[2 * i + 1]) << 8);
  std::string encoded = zk::EncodeUtf8(wide, capacity);
  if (encoded.size() > capacity) __builtin_trap();
  // What a page gets back decodes to what was encoded (ASCII and BMP units
  // outside the surrogates, when nothing was cut).
  if (encoded.size() < capacity) {
    std::u16string back = zk::DecodeParameter(encoded);
    bool plain = true;
    for (char16_t unit : wide) plain = plain && (unit < 0xD800 || unit > 0xDFFF) && unit != u'+' && unit != u'%';
    if (plain && back != wide) __builtin_trap();
  }
  return 0;
}
