/*
 * Splits a DER key into its integers. ReadAll opens the outer structure with DerIntegers and calls
 * Next once per field, so the field arrays must follow the order of the elements in the encoding.
 * Bytes after the last wanted element, or after the outer structure, are ignored.
 */
#include "crypto/rsa_key_reader.h"

#include <new>

#include "base/return_codes.h"

namespace zk::crypto {
namespace {

constexpr uint8_t kIntegerTag = 0x02;
constexpr uint8_t kLongFormMin = 0x81;
constexpr uint8_t kLongFormMax = 0x84;

// Reads the length octets at data[at]; on success `at` moves past them.
bool ReadLength(std::span<const uint8_t> data, size_t& at, size_t& length) {
  if (at >= data.size()) return false;
  uint8_t first = data[at++];
  if (first < 0x80) {
    length = first;
  } else {
    // The indefinite form, 0x80, falls below this range. Four length bytes at most keep the sum
    // within a 32-bit size_t. For 82 01 0A the count is 2 and the length becomes 0x010A, 266.
    if (first < kLongFormMin || first > kLongFormMax) return false;
    size_t count = first & 0x7F;
    if (data.size() - at < count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | data[at++];
  }
  return length != 0 && length <= data.size() - at;
}

// Walks the elements of the outer SEQUENCE (whose tag is not checked).
class DerIntegers {
 public:
  explicit DerIntegers(std::span<const uint8_t> der) {
    size_t at = 1;
    size_t length = 0;
    if (der.empty() || !ReadLength(der, at, length)) return;
    content_ = der.subspan(at, length);
    ok_ = true;
  }
  bool ok() const { return ok_; }

  int Next(SecureBytes& out, bool keepLeadingZeros) {
    if (at_ >= content_.size()) return rc::kBadLength;
    if (content_[at_] != kIntegerTag) return rc::kNotAnInteger;
    size_t at = at_ + 1;
    size_t length = 0;
    if (!ReadLength(content_, at, length)) return rc::kBadLength;
    auto value = content_.subspan(at, length);
    at_ = at + length;
    // DER puts a 00 before a positive value whose top bit is set, so 00 C1 comes out as C1. An
    // integer of zero ends up empty, which callers must check for.
    if (!keepLeadingZeros)
      while (!value.empty() && value.front() == 0) value = value.subspan(1);
    out.assign(value.begin(), value.end());
    return 0;
  }

 private:
  std::span<const uint8_t> content_;
  size_t at_ = 0;
  bool ok_ = false;
};

template <size_t N>
int ReadAll(std::span<const uint8_t> der, SecureBytes* const (&fields)[N], bool firstKeepsZeros) {
  try {
    DerIntegers reader(der);
    if (!reader.ok()) return rc::kBadLength;
    for (size_t i = 0; i < N; ++i) {
      int code = reader.Next(*fields[i], firstKeepsZeros && i == 0);
      if (code != 0) {
        // Fields read before the fault are wiped too, so no partial key is left behind.
        for (auto* f : fields) WipeBytes(*f);
        return code;
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    for (auto* f : fields) WipeBytes(*f);
    return rc::kNoStorage;
  }
}

}  // namespace

int RSA_ParsePublicKey(std::span<const uint8_t> der, RsaPublicKey& key) {
  SecureBytes* const fields[] = {&key.modulus, &key.exponent};
  return ReadAll(der, fields, false);
}

int RSA_ParsePrivateKey(std::span<const uint8_t> der, RsaPrivateKey& key) {
  SecureBytes* const fields[] = {&key.version, &key.modulus,   &key.publicExponent, &key.privateExponent, &key.prime1,
                                 &key.prime2,  &key.exponent1, &key.exponent2,      &key.coefficient};
  return ReadAll(der, fields, true);
}

}  // namespace zk::crypto
