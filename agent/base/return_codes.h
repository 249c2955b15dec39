// Return codes the dispatcher and the command table produce. Codes of the
// card, crypto and flow layers live beside the code that owns them.
#pragma once

#include <cstdint>

namespace zk::rc {

inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kVersionFlag = 2;
inline constexpr int32_t kBadParameter = 0x1001;       // missing, undecodable or bad flag
inline constexpr int32_t kMissingModeOrName = 0x1003;  // a1 or a2 missing
inline constexpr int32_t kNoReaderAtIndex = 0x1101;
inline constexpr int32_t kOwnedByOtherBrowser = 0x1102;
inline constexpr int32_t kOriginNotAllowed = 0x1103;
inline constexpr int32_t kNoMemory = 0x1401;
inline constexpr int32_t kNoAccountAtIndex = 0x1502;
inline constexpr int32_t kStoreEmpty = 0x300E;
inline constexpr int32_t kConnectWithoutReader = 0x2001003;
inline constexpr int32_t kSerialReadAfterConnect = 0x7000000;

// Listener start-up codes.
inline constexpr int32_t kSocketsUnavailable = 0x20000;
inline constexpr int32_t kBindFailed = 0x20001;
inline constexpr int32_t kListenFailed = 0x20002;
inline constexpr int32_t kCredentialsFailed = 0x20003;
inline constexpr int32_t kNoPortFree = 0x20006;
inline constexpr int32_t kTlsContextFailed = 0x20007;

}  // namespace zk::rc
