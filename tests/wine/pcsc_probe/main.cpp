// pcsc_probe READER: one pass over the smart-card service as the agent uses
// it, through platform::PcscApi on WinSCard, against a FISC II card in
// READER. Prints one "key: value" line per step on stdout; a failed check
// prints "FAIL: ..." on stderr and the exit code is 1 (2 for a usage error).
//   reader: NAME        every reader the service lists, in its order (UTF-8)
//   present: ATR        the card's ATR as SCardGetStatusChangeW reports it
//   protocol: N         the active protocol of an exclusive T=1 connect
//   status-reader: NAME / status-atr: ATR / status-protocol: N
//   select: HEX         the answer to SELECT of the FISC II application
//   read-binary: HEX    the answer to READ BINARY of 16 bytes
//   short-buffer: RC    a 4-byte receive buffer for that 18-byte answer
//   cancel: RC          a status wait without end, cancelled from another thread
#include <windows.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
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

bool EndsWith9000(const std::vector<uint8_t>& answer) {
  return answer.size() >= 2 && answer[answer.size() - 2] == 0x90 && answer.back() == 0x00;
}

// Waits until the service reports a card in the reader (the agent itself
// polls through connects; the wait is the service's own status change).
bool WaitForCard(const std::wstring& reader) {
  SCARDCONTEXT context = 0;
  if (!Check(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), "SCardEstablishContext"))
    return false;
  SCARD_READERSTATEW state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  bool present = false;
  const ULONGLONG deadline = GetTickCount64() + kCardWaitMs;
  while (!present && GetTickCount64() < deadline) {
    LONG rc = SCardGetStatusChangeW(context, static_cast<DWORD>(deadline - GetTickCount64()), &state, 1);
    if (rc != SCARD_S_SUCCESS) {
      Fail("SCardGetStatusChangeW answered " + Code(rc));
      break;
    }
    present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
  }
  if (present)
    std::printf("present: %s\n", Hex(state.rgbAtr, std::min<DWORD>(state.cbAtr, 36)).c_str());
  else if (failures == 0)
    Fail("no card in the reader");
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

void Probe(const std::wstring& wideReader) {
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
  if (WaitForCard(wideReader)) {
    platform::PcscHandle handle = 0;
    uint32_t protocol = 0;
    if (Check(api->Connect(context, reader, pcsc::kShareExclusive, pcsc::kProtocolT1, handle, protocol), "Connect")) {
      std::printf("protocol: %u\n", protocol);
      if (protocol != pcsc::kProtocolT1) Fail("the active protocol is not T=1");
      platform::PcscCardStatus status;
      if (Check(api->Status(handle, status), "Status")) {
        std::printf("status-reader: %s\nstatus-atr: %s\nstatus-protocol: %u\n", status.readerName.c_str(),
                    Hex(status.atr).c_str(), status.protocol);
        if (status.readerName != reader) Fail("Status names another reader: " + status.readerName);
      }
      Check(api->BeginTransaction(handle), "BeginTransaction");
      std::vector<uint8_t> answer;
      if (Check(api->Transmit(handle, pcsc::kProtocolT1, kSelectFiscII, kReceiveCapacity, answer), "Transmit SELECT")) {
        std::printf("select: %s\n", Hex(answer).c_str());
        if (!EndsWith9000(answer)) Fail("SELECT of the FISC II application did not answer 9000");
      }
      if (Check(api->Transmit(handle, pcsc::kProtocolT1, kReadBinary16, kReceiveCapacity, answer),
                "Transmit READ BINARY")) {
        std::printf("read-binary: %s\n", Hex(answer).c_str());
        if (answer.size() != 18 || !EndsWith9000(answer)) Fail("READ BINARY did not answer 16 bytes and 9000");
      }
      int32_t rc = api->Transmit(handle, pcsc::kProtocolT1, kReadBinary16, 4, answer);
      std::printf("short-buffer: %s\n", Code(rc).c_str());
      if (rc != pcsc::kInsufficientBuffer || !answer.empty()) Fail("an answer longer than the buffer was not refused");
      Check(api->Disconnect(handle, pcsc::kResetCard), "Disconnect");
    }
  }
  CancelledWait(wideReader);
  Check(api->ReleaseContext(context), "ReleaseContext");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pcsc_probe READER\n");
    return 2;
  }
  Probe(argv[1]);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
