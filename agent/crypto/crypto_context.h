// The deployment's cryptographic material behind one object: the stored RSA
// key blobs with their blob key, the RSA key buffers they are deciphered
// into for one operation at a time, and the local key table strings.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/secure_bytes.h"
#include "base/settings.h"
#include "crypto/key_buffers.h"

namespace zk::crypto {

inline constexpr size_t kTableKeyBytes = 16;
inline constexpr uint8_t kMaxTableKeyOffset = kKeyTableEntryLength - kTableKeyBytes;  // 48
inline constexpr uint8_t kMaxDisplayKeyOffset = kDisplayKeyLength - kTableKeyBytes;   // 32

class CryptoContext {
 public:
  explicit CryptoContext(const AgentSettings& settings);
  ~CryptoContext();
  CryptoContext(const CryptoContext&) = delete;
  CryptoContext& operator=(const CryptoContext&) = delete;

  // Clears the three key buffers, then deciphers each stored blob into its
  // buffer. A blob that does not decipher (or would overflow its buffer)
  // leaves its buffer cleared; the operation that needs it then fails.
  void LoadCryptoParams();
  // Clears the three key buffers.
  void WipeCryptoParams();

  const KeyBuffers& keys() const { return keys_; }

  // The 16-byte two-key TDEA key at the offset of a key-table entry (table
  // type 0..3; any other value is entry 3), or an empty span when the offset
  // is past the entry or the entry is not configured.
  std::span<const uint8_t> TableKey(uint8_t tableType, uint8_t keyOffset) const;
  std::span<const uint8_t> DisplayKey(uint8_t displayOffset) const;
  std::span<const uint8_t> StoreIv() const;
  std::span<const uint8_t> DisplayIv() const;

 private:
  SecureBytes blobKey_;
  SecureBytes agentPrivateKeyBlob_;
  SecureBytes serverEncryptionKeyBlob_;
  SecureBytes serverVerificationKeyBlob_;
  std::array<SecureBytes, kKeyTableEntries> keyTable_;
  SecureBytes displayKey_;
  SecureBytes storeIv_;
  SecureBytes displayIv_;
  KeyBuffers keys_;
};

// Loads the key buffers for the life of the guard and wipes them on every
// way out of the scope.
class LoadedKeys {
 public:
  explicit LoadedKeys(CryptoContext& context) : context_(context) { context_.LoadCryptoParams(); }
  ~LoadedKeys() { context_.WipeCryptoParams(); }
  LoadedKeys(const LoadedKeys&) = delete;
  LoadedKeys& operator=(const LoadedKeys&) = delete;
  const KeyBuffers& keys() const { return context_.keys(); }

 private:
  CryptoContext& context_;
};

std::unique_ptr<CryptoContext> CreateCryptoContext(const AgentSettings& settings);

}  // namespace zk::crypto
