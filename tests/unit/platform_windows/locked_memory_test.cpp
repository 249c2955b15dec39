#include <windows.h>

#include <gtest/gtest.h>

#include "platform/process_hardening.h"

namespace {

// The agent's secure heap (1 MiB) is locked by OpenSSL with VirtualLock,
// which Windows refuses beyond the minimum working set unless it was raised.
TEST(LockedMemory, AMebibyteCanBeLockedOnceAllowed) {
  constexpr size_t kBytes = size_t{1} << 20;
  ASSERT_TRUE(platform::AllowLockedMemory(kBytes));
  void* block = VirtualAlloc(nullptr, kBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(VirtualLock(block, kBytes)) << "error " << GetLastError();
  VirtualUnlock(block, kBytes);
  VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace
