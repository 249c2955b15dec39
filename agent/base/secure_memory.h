// Process-wide protection of secrets in memory.
#pragma once

#include <cstddef>

namespace zk {

// Size of OpenSSL's secure heap: locked pages, excluded from core dumps,
// behind guard pages. Larger secrets fall back to the ordinary heap and are
// still wiped on release.
inline constexpr std::size_t kSecureHeapBytes = 1 << 20;
inline constexpr std::size_t kSecureHeapMinimumBlock = 16;

// Sets up the secure heap behind SecureAllocator; call once at start-up
// before any secret is stored. False when the heap could not be made at all
// (the ordinary heap is used then) or could not be locked into memory.
bool InitSecureHeap();

inline constexpr std::size_t kScrubbedStackBytes = std::size_t{64} * 1024;

// Overwrites kScrubbedStackBytes of the stack below the caller, where the
// frames of the calls it has just returned from (and the copies they left in
// locals and spilled registers) lie. Called after each request is answered.
void ScrubStack();

}  // namespace zk
