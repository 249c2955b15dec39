// pcsc_probe READER [T0|T1]: one pass over the smart-card service as the
// agent uses it, through platform::PcscApi on WinSCard, against a FISC II
// card in READER, over the protocol given (default T=1). Prints one
// "key: value" line per step on stdout; a failed check prints "FAIL: ..." on
// stderr and the exit code is 1 (2 for a usage error).
//   reader: NAME        every reader the service lists, in its order (UTF-8)
//   list-short: RC      SCardListReadersW into a buffer one unit too short
//                       (the unit past it must stay untouched)
//   waiting: READER     the reader is empty: the probe waits for a card
//                       (ZK_PROBE_CARD_WAIT_MS, default 15000)
//   present: ATR        the card's ATR as SCardGetStatusChangeW reports it
//   protocol: N         the active protocol of an exclusive connect
//   status-reader: NAME / status-atr: ATR / status-protocol: N
//   select: HEX         the answer to SELECT of the FISC II application
//   read-binary: HEX    the answer to READ BINARY of 16 bytes (on T=0 both
//                       after the GET RESPONSE that a 61xx asks for)
//   short-buffer: RC    a 1-byte receive buffer for the 2-byte or longer
//                       answer to SELECT
//   cancel: RC          a status wait without end, cancelled from another thread
#include <windows.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/pcsc_api.h"

namespace {

using platform::PcscApi;
namespace pcsc = platform::pcsc;

constexpr DWORD kCardWaitMs = 15000;
constexpr uint8_t kSelectFiscII[] = {0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01};
constexpr uint8_t kReadBinary16[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
constexpr size_t kReceiveCapacity = 258;

int failures = 0;

void Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++failures;
}

std::string Hex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string Code(int32_t rc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rc));
  return text;
}

bool Check(int32_t rc, const char* call) {
  if (rc == pcsc::kSuccess) return true;
  Fail(std::string(call) + " answered " + Code(rc));
  return false;
}

std::string Utf8(const wchar_t* text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(bytes - 1));
  return narrow;
}

// A direct SCardListReadersW into a buffer one unit shorter than the list:
// the service must refuse it and write nothing past the buffer.
void ShortList() {
  SCARDCONTEXT context = 0;
  if (!Check(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), "SCardEstablishContext")) return;
  DWORD length = 0;
  LONG rc = SCardListReadersW(context, nullptr, nullptr, &length);
  if (rc == SCARD_S_SUCCESS && length > 1) {
    constexpr wchar_t kCanary = 0x5A5A;
    std::vector<wchar_t> buffer(length, kCanary);
    DWORD shorter = length - 1;
    rc = SCardListReadersW(context, nullptr, buffer.data(), &shorter);
    std::printf("list-short: %s\n", Code(rc).c_str());
    if (rc != static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER)) Fail("a short list buffer was not refused");
    if (shorter != length) Fail("a short list buffer did not learn the length needed");
    if (buffer.back() != kCanary) Fail("the list was written past the buffer");
  } else {
    Fail("SCardListReadersW for the length answered " + Code(rc));
  }
  SCardReleaseContext(context);
}

bool EndsWith9000(const std::vector<uint8_t>& answer) {
  return answer.size() >= 2 && answer[answer.size() - 2] == 0x90 && answer.back() == 0x00;
}

// How long WaitForCard waits: ZK_PROBE_CARD_WAIT_MS, else 15 s.
DWORD CardWaitMs() {
  wchar_t value[16] = {};
  DWORD length = GetEnvironmentVariableW(L"ZK_PROBE_CARD_WAIT_MS", value, 16);
  if (length == 0 || length >= 16) return kCardWaitMs;
  return static_cast<DWORD>(std::wcstoul(value, nullptr, 10));
}

// Waits until the service reports a card in the reader (the agent itself
// polls through connects; the wait is the service's own status change).
// Prints "waiting: READER" once when the reader is empty at first.
bool WaitForCard(const std::wstring& reader) {
  SCARDCONTEXT context = 0;
  if (!Check(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), "SCardEstablishContext"))
    return false;
  SCARD_READERSTATEW state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  LONG rc = SCardGetStatusChangeW(context, 0, &state, 1);
  bool present = rc == SCARD_S_SUCCESS && (state.dwEventState & SCARD_STATE_PRESENT) != 0;
  if (rc == SCARD_S_SUCCESS && !present) {
    std::printf("waiting: %s\n", Utf8(reader.c_str()).c_str());
    std::fflush(stdout);
    const ULONGLONG deadline = GetTickCount64() + CardWaitMs();
    while (!present && rc == SCARD_S_SUCCESS) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) break;
      state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
      rc = SCardGetStatusChangeW(context, static_cast<DWORD>(deadline - now), &state, 1);
      present = rc == SCARD_S_SUCCESS && (state.dwEventState & SCARD_STATE_PRESENT) != 0;
    }
  }
  if (present)
    std::printf("present: %s\n", Hex(state.rgbAtr, std::min<DWORD>(state.cbAtr, 36)).c_str());
  else if (rc == SCARD_S_SUCCESS || rc == static_cast<LONG>(SCARD_E_TIMEOUT))
    Fail("no card in the reader");
  else
    Fail("SCardGetStatusChangeW answered " + Code(rc));
  SCardReleaseContext(context);
  return present;
}

// A status wait without end on one thread, SCardCancel from this one.
void CancelledWait(const std::wstring& reader) {
  SCARDCONTEXT context = 0;
  if (!Check(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), "SCardEstablishContext")) return;
  SCARD_READERSTATEW state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  SCardGetStatusChangeW(context, 0, &state, 1);  // learn the current state, so the next call waits
  state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
  LONG waited = SCARD_S_SUCCESS;
  std::thread waiter([&] { waited = SCardGetStatusChangeW(context, INFINITE, &state, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  LONG cancelled = SCardCancel(context);
  waiter.join();
  std::printf("cancel: %s\n", Code(waited).c_str());
  if (cancelled != SCARD_S_SUCCESS) Fail("SCardCancel answered " + Code(cancelled));
  if (waited != static_cast<LONG>(SCARD_E_CANCELLED)) Fail("the cancelled wait answered " + Code(waited));
  SCardReleaseContext(context);
}

// One command; a 61xx answer is followed by the GET RESPONSE it asks for.
int32_t Exchange(PcscApi& api, platform::PcscHandle handle, uint32_t protocol, std::span<const uint8_t> command,
                 std::vector<uint8_t>& answer) {
  int32_t rc = api.Transmit(handle, protocol, command, kReceiveCapacity, answer);
  if (rc != pcsc::kSuccess || answer.size() != 2 || answer[0] != 0x61) return rc;
  const uint8_t getResponse[] = {0x00, 0xC0, 0x00, 0x00, answer[1]};
  return api.Transmit(handle, protocol, getResponse, kReceiveCapacity, answer);
}

void Probe(const std::wstring& wideReader, uint32_t protocolWanted) {
  const std::string reader = Utf8(wideReader.c_str());
  auto api = platform::CreateSystemPcscApi();
  platform::PcscContext context = 0;
  if (!Check(api->EstablishContext(context), "EstablishContext")) return;
  std::vector<std::string> names;
  if (Check(api->ListReaders(context, names), "ListReaders")) {
    bool listed = false;
    for (const auto& name : names) {
      std::printf("reader: %s\n", name.c_str());
      listed = listed || name == reader;
    }
    if (!listed) Fail("the service does not list " + reader);
  }
  ShortList();
  if (WaitForCard(wideReader)) {
    platform::PcscHandle handle = 0;
    uint32_t protocol = 0;
    if (Check(api->Connect(context, reader, pcsc::kShareExclusive, protocolWanted, handle, protocol), "Connect")) {
      std::printf("protocol: %u\n", protocol);
      if (protocol != protocolWanted) Fail("the active protocol is not the one asked for");
      platform::PcscCardStatus status;
      if (Check(api->Status(handle, status), "Status")) {
        std::printf("status-reader: %s\nstatus-atr: %s\nstatus-protocol: %u\n", status.readerName.c_str(),
                    Hex(status.atr).c_str(), status.protocol);
        if (status.readerName != reader) Fail("Status names another reader: " + status.readerName);
      }
      Check(api->BeginTransaction(handle), "BeginTransaction");
      std::vector<uint8_t> answer;
      if (Check(Exchange(*api, handle, protocol, kSelectFiscII, answer), "Transmit SELECT")) {
        std::printf("select: %s\n", Hex(answer).c_str());
        if (!EndsWith9000(answer)) Fail("SELECT of the FISC II application did not answer 9000");
      }
      if (Check(Exchange(*api, handle, protocol, kReadBinary16, answer), "Transmit READ BINARY")) {
        std::printf("read-binary: %s\n", Hex(answer).c_str());
        if (answer.size() != 18 || !EndsWith9000(answer)) Fail("READ BINARY did not answer 16 bytes and 9000");
      }
      int32_t rc = api->Transmit(handle, protocol, kSelectFiscII, 1, answer);
      std::printf("short-buffer: %s\n", Code(rc).c_str());
      if (rc != pcsc::kInsufficientBuffer || !answer.empty()) Fail("an answer longer than the buffer was not refused");
      Check(api->Disconnect(handle, pcsc::kResetCard), "Disconnect");
    }
  }
  CancelledWait(wideReader);
  Check(api->ReleaseContext(context), "ReleaseContext");
}

}  // namespace

int wmain(int argc, wchar_t** argv);  // the entry point (-municode)

int wmain(int argc, wchar_t** argv) {
  uint32_t protocol = pcsc::kProtocolT1;
  if (argc == 3 && std::wstring_view(argv[2]) == L"T0")
    protocol = pcsc::kProtocolT0;
  else if (argc != 2 && !(argc == 3 && std::wstring_view(argv[2]) == L"T1")) {
    std::fprintf(stderr, "usage: pcsc_probe READER [T0|T1]\n");
    return 2;
  }
  Probe(argv[1], protocol);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
