/*
 * Sets up OpenSSL's secure heap once and overwrites finished stack frames by cleansing a large
 * local array.
 */
#include "base/secure_memory.h"

#include <openssl/crypto.h>

namespace zk {

bool InitSecureHeap() {
  if (CRYPTO_secure_malloc_initialized()) return true;
  return CRYPTO_secure_malloc_init(kSecureHeapBytes, kSecureHeapMinimumBlock) == 1;
}

// Inlined, the array would become part of the caller's own frame instead of lying below it.
__attribute__((noinline)) void ScrubStack() {
  unsigned char area[kScrubbedStackBytes];
  OPENSSL_cleanse(area, sizeof area);
}

}  // namespace zk
