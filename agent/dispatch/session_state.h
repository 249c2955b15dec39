// Everything one request leaves for a later one: the agent session record,
// the card status, the transaction results and the response-data store.
// One AgentState lives for the whole process.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/diagnostic_log.h"
#include "base/owner_browser.h"
#include "dispatch/response_store.h"

namespace zk {

inline constexpr size_t kMaxReaders = 16;
inline constexpr size_t kReaderNameUnits = 64;  // including the terminator
inline constexpr size_t kAccountSlots = 10;
inline constexpr size_t kCardStatusBytes = 128;

struct AgentSession {
  // The owner browser (User-Agent copy and browser type); the browser
  // watchers read it from their threads.
  SessionOwner owner;
  int32_t lastError = 0;
  int32_t currentSlot = 0;
  int32_t ef1001Count = 0;
  int32_t ef1002Count = 0;
  int32_t readerCount = 0;
  std::array<std::u16string, kMaxReaders> readerNames;
  std::u16string accountScratch;
  std::array<std::u16string, kAccountSlots> ef1001Accounts;
  std::array<std::u16string, kAccountSlots> ef1002Accounts;
  int32_t sessionKeyFlag = 0;
  std::u16string sessionKeyHash;
  std::u16string encryptRN2;
  std::u16string encryptHashRN2;
  std::u16string ef0001Issuer;
  std::u16string ef0001Account;
  std::u16string ef0001SerialNo;
  std::u16string ef0001ExpireDate;
  std::u16string ef0001HolderId;
  std::u16string ef0001BornDate;
  CDataProcess sessionLog;

  void RegisterOwner(std::string_view userAgent, int browserType);
  void ReleaseOwner();
};

struct TransactionResults {
  std::u16string respSNUM;
  std::u16string respTAC;
  std::u16string respTime;
  std::u16string transactionIssuer;
  std::u16string transactionRemark;
  std::u16string transactionAccount;
  std::u16string clearFileName;
  std::u16string encFileName;
  int32_t clearFileLength = 0;
};

struct AgentState {
  AgentSession session;
  std::string cardStatus;  // ATR of the last connect as upper-case hex, at most 128 bytes
  TransactionResults results;

  CDataProcess mainLog;         // result lines of the dispatcher
  ResponseDataStore store;      // kept beside the main log object
  CDataProcess transactionLog;  // transaction flows
  CDataProcess dialogLog;       // dialog and file-transfer commands
  bool logResetDone = false;
};

}  // namespace zk
