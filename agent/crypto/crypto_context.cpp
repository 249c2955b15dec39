/*
 * Holds the agent's key material and hands out pieces of it. The constructor only copies the
 * settings; the three key blobs stay enciphered until LoadCryptoParams deciphers them into keys_,
 * and WipeCryptoParams clears them again. The table key, display key and IV getters work without
 * that load and return views into this object, which must outlive them.
 */
#include "crypto/crypto_context.h"

#include "crypto/des_cipher.h"

namespace zk::crypto {
namespace {

SecureBytes Copy(const std::vector<uint8_t>& bytes) { return SecureBytes(bytes.begin(), bytes.end()); }
SecureBytes Copy(const std::string& text) { return SecureBytes(text.begin(), text.end()); }

// Deciphers one blob into its buffer; the buffer stays cleared on failure.
void LoadBlob(std::span<const uint8_t> blob, std::span<const uint8_t> key, size_t capacity, SecureBytes& buffer) {
  // Cleared first, so a failed decipher cannot leave an earlier key in place.
  WipeBytes(buffer);
  SecureBytes plain;
  size_t plainLength = 0;
  // The extra byte is the terminator: a capacity of 100 admits at most 99 bytes of key.
  if (TDES2_BlobDecipher(blob, key, plain, plainLength) != 0 || plainLength + 1 > capacity) {
    WipeBytes(plain);
    return;
  }
  plain.resize(plainLength);  // drop the terminator; the DER carries its own length
  // Swapping hands the storage over without making another copy of the key.
  buffer.swap(plain);
}

}  // namespace

CryptoContext::CryptoContext(const AgentSettings& settings)
    : blobKey_(Copy(settings.blobKey)),
      agentPrivateKeyBlob_(Copy(settings.agentPrivateKeyBlob)),
      serverEncryptionKeyBlob_(Copy(settings.serverEncryptionKeyBlob)),
      serverVerificationKeyBlob_(Copy(settings.serverVerificationKeyBlob)),
      displayKey_(Copy(settings.displayKey)),
      storeIv_(Copy(settings.storeIv)),
      displayIv_(Copy(settings.displayIv)) {
  for (size_t i = 0; i < kKeyTableEntries; ++i) keyTable_[i] = Copy(settings.keyTable[i]);
}

CryptoContext::~CryptoContext() { WipeCryptoParams(); }

// Reports no error: each blob is loaded independently, and one that fails shows only as a cleared
// key.
void CryptoContext::LoadCryptoParams() {
  WipeCryptoParams();
  // The blob key lives in a working copy only while the blobs are read.
  SecureBytes key = blobKey_;
  LoadBlob(agentPrivateKeyBlob_, key, kAgentPrivateKeyCapacity, keys_.agentPrivateKey);
  LoadBlob(serverEncryptionKeyBlob_, key, kServerPublicKeyCapacity, keys_.serverEncryptionKey);
  LoadBlob(serverVerificationKeyBlob_, key, kServerPublicKeyCapacity, keys_.serverVerificationKey);
  WipeBytes(key);
}

void CryptoContext::WipeCryptoParams() { keys_.Wipe(); }

// Types above 3 share entry 3, so type 7 reads the same key as type 3. The checks must precede
// subspan, which does no bounds checking of its own; callers get an empty span on failure.
std::span<const uint8_t> CryptoContext::TableKey(uint8_t tableType, uint8_t keyOffset) const {
  const SecureBytes& entry = keyTable_[tableType <= 3 ? tableType : 3];
  if (entry.size() < kKeyTableEntryLength || keyOffset > kMaxTableKeyOffset) return {};
  return std::span<const uint8_t>(entry).subspan(keyOffset, kTableKeyBytes);
}

std::span<const uint8_t> CryptoContext::DisplayKey(uint8_t displayOffset) const {
  if (displayKey_.size() < kDisplayKeyLength || displayOffset > kMaxDisplayKeyOffset) return {};
  return std::span<const uint8_t>(displayKey_).subspan(displayOffset, kTableKeyBytes);
}

// A stored IV that is too short gives an empty span, and a longer one is cut to kIvLength.
std::span<const uint8_t> CryptoContext::StoreIv() const {
  if (storeIv_.size() < kIvLength) return {};
  return std::span<const uint8_t>(storeIv_).first(kIvLength);
}

std::span<const uint8_t> CryptoContext::DisplayIv() const {
  if (displayIv_.size() < kIvLength) return {};
  return std::span<const uint8_t>(displayIv_).first(kIvLength);
}

std::unique_ptr<CryptoContext> CreateCryptoContext(const AgentSettings& settings) {
  return std::make_unique<CryptoContext>(settings);
}

}  // namespace zk::crypto
