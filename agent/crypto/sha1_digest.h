// SHA-1 (FIPS 180), one-shot and incremental.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace zk::crypto {

inline constexpr size_t kSha1Bytes = 20;
using Sha1Digest = std::array<uint8_t, kSha1Bytes>;

// Writes the digest of the data; returns 0 (-1 only if the library fails).
int SHA1_Digest(std::span<const uint8_t> data, Sha1Digest& digest);

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  bool Add(std::span<const uint8_t> data);
  // Finishes and returns false if the library failed at any point.
  bool Finish(Sha1Digest& digest);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zk::crypto
