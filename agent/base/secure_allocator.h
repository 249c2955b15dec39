// Storage for secrets: blocks come from OpenSSL's secure heap (locked in
// memory, left out of core dumps) once InitSecureHeap has run, from the
// ordinary heap otherwise or when the secure heap is full; every block is
// wiped before it is released, whichever heap it came from.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <limits>
#include <new>

namespace zk {

// Overwrites the bytes in a way the compiler cannot drop.
inline void SecureWipe(void* data, std::size_t size) noexcept {
  if (data && size) OPENSSL_cleanse(data, size);
}

template <typename T>
struct SecureAllocator {
  using value_type = T;
  SecureAllocator() noexcept = default;
  template <typename U>
  SecureAllocator(const SecureAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    std::size_t bytes = n * sizeof(T);
    void* p = OPENSSL_secure_malloc(bytes);
    if (!p) p = OPENSSL_malloc(bytes);  // secure heap full: still wiped on release
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { OPENSSL_secure_clear_free(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const SecureAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace zk
