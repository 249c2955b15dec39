/* The Windows side of the test bridge: the WinSCard exports a Windows
 * program under Wine calls (DWORD and LONG 32-bit, SCARDCONTEXT and
 * SCARDHANDLE pointer-sized, UTF-16 names and multi-strings, Windows'
 * SCARD_IO_REQUEST and SCARD_READERSTATEW layouts), each forwarded to
 * pcsc-lite through pcsc_lite_calls.c. Every length a caller gives is
 * honoured: the bridge writes no byte past it. Test rig only, never shipped. */
#include <windows.h>
#include <winscard.h>

#include "pcsc_lite_calls.h"

#define MAX_STATES 64

const SCARD_IO_REQUEST win_g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST win_g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST win_g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

static HANDLE started_event;

/* UTF-8 -> UTF-16 of exactly `bytes` bytes (NULs included) into a buffer of
 * the process heap; *units is its length. NULL for invalid UTF-8. */
static WCHAR* widen(const char* text, size_t bytes, DWORD* units) {
  *units = 0;
  if (bytes == 0 || bytes > 0x7FFFFFFF) return NULL;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)bytes, NULL, 0);
  if (n <= 0) return NULL;
  WCHAR* wide = HeapAlloc(GetProcessHeap(), 0, (SIZE_T)n * sizeof(WCHAR));
  if (wide == NULL) return NULL;
  n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)bytes, wide, n);
  if (n <= 0) {
    HeapFree(GetProcessHeap(), 0, wide);
    return NULL;
  }
  *units = (DWORD)n;
  return wide;
}

/* A NUL-ended (or, with multi, double-NUL-ended) UTF-16 text -> UTF-8 in a
 * buffer of the process heap. */
static char* narrow(const WCHAR* text, BOOL multi) {
  size_t units = 0;
  if (multi) {
    while (text[units] != 0 || text[units + 1] != 0) ++units;
    units += 2;
  } else {
    while (text[units] != 0) ++units;
    units += 1;
  }
  if (units > 0x7FFFFFFF) return NULL;
  int n = WideCharToMultiByte(CP_UTF8, 0, text, (int)units, NULL, 0, NULL, NULL);
  if (n <= 0) return NULL;
  char* out = HeapAlloc(GetProcessHeap(), 0, (SIZE_T)n);
  if (out == NULL) return NULL;
  if (WideCharToMultiByte(CP_UTF8, 0, text, (int)units, out, n, NULL, NULL) <= 0) {
    HeapFree(GetProcessHeap(), 0, out);
    return NULL;
  }
  return out;
}

/* Hands `size` bytes of `data` to a WinSCard output (buffer, length cell):
 * a NULL buffer asks only for the length, SCARD_AUTOALLOCATE asks for a
 * copy that SCardFreeMemory frees, anything else must be large enough.
 * unit is the size of one element (the cell counts elements). */
static LONG hand_out(const void* data, DWORD count, DWORD unit, void* buffer, DWORD* cell) {
  if (cell == NULL) return buffer == NULL ? SCARD_S_SUCCESS : SCARD_E_INVALID_PARAMETER;
  if (buffer == NULL) {
    *cell = count;
    return SCARD_S_SUCCESS;
  }
  if (*cell == SCARD_AUTOALLOCATE) {
    void* copy = HeapAlloc(GetProcessHeap(), 0, (SIZE_T)count * unit + 1);
    if (copy == NULL) return SCARD_E_NO_MEMORY;
    memcpy(copy, data, (SIZE_T)count * unit);
    *(void**)buffer = copy;
    *cell = count;
    return SCARD_S_SUCCESS;
  }
  if (*cell < count) {
    *cell = count;
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  memcpy(buffer, data, (SIZE_T)count * unit);
  *cell = count;
  return SCARD_S_SUCCESS;
}

LONG WINAPI win_SCardEstablishContext(DWORD scope, LPCVOID reserved1, LPCVOID reserved2, LPSCARDCONTEXT context) {
  (void)reserved1;
  (void)reserved2;
  if (context == NULL) return SCARD_E_INVALID_PARAMETER;
  uint64_t c = 0;
  LONG rc = bridge_establish_context(scope, &c);
  *context = rc == SCARD_S_SUCCESS ? (SCARDCONTEXT)c : 0;
  return rc;
}

LONG WINAPI win_SCardReleaseContext(SCARDCONTEXT context) { return bridge_release_context(context); }

LONG WINAPI win_SCardIsValidContext(SCARDCONTEXT context) { return bridge_is_valid_context(context); }

LONG WINAPI win_SCardCancel(SCARDCONTEXT context) { return bridge_cancel(context); }

LONG WINAPI win_SCardFreeMemory(SCARDCONTEXT context, LPCVOID memory) {
  (void)context;
  if (memory != NULL) HeapFree(GetProcessHeap(), 0, (void*)memory);
  return SCARD_S_SUCCESS;
}

HANDLE WINAPI win_SCardAccessStartedEvent(void) {
  if (started_event == NULL) started_event = CreateEventW(NULL, TRUE, TRUE, NULL);
  return started_event;
}

void WINAPI win_SCardReleaseStartedEvent(void) {}

LONG WINAPI win_SCardListReadersW(SCARDCONTEXT context, const WCHAR* groups, WCHAR* readers, DWORD* length) {
  if (length == NULL) return SCARD_E_INVALID_PARAMETER;
  char* groups8 = NULL;
  if (groups != NULL && (groups8 = narrow(groups, TRUE)) == NULL) return SCARD_E_INVALID_PARAMETER;
  char* list = NULL;
  size_t bytes = 0;
  LONG rc = bridge_list_readers(context, groups8, &list, &bytes);
  HeapFree(GetProcessHeap(), 0, groups8);
  if (rc != SCARD_S_SUCCESS) return rc;
  DWORD units = 0;
  WCHAR* wide = widen(list, bytes, &units);
  bridge_free(list);
  if (wide == NULL) return SCARD_F_INTERNAL_ERROR;
  rc = hand_out(wide, units, sizeof(WCHAR), readers, length);
  HeapFree(GetProcessHeap(), 0, wide);
  return rc;
}

LONG WINAPI win_SCardConnectW(SCARDCONTEXT context, LPCWSTR reader, DWORD share_mode, DWORD protocols,
                              LPSCARDHANDLE handle, LPDWORD active_protocol) {
  if (reader == NULL || handle == NULL || active_protocol == NULL) return SCARD_E_INVALID_PARAMETER;
  char* name = narrow(reader, FALSE);
  if (name == NULL) return SCARD_E_UNKNOWN_READER;
  uint64_t h = 0;
  uint32_t protocol = 0;
  LONG rc = bridge_connect(context, name, share_mode, protocols, &h, &protocol);
  HeapFree(GetProcessHeap(), 0, name);
  if (rc == SCARD_S_SUCCESS) {
    *handle = (SCARDHANDLE)h;
    *active_protocol = protocol;
  }
  return rc;
}

LONG WINAPI win_SCardReconnect(SCARDHANDLE handle, DWORD share_mode, DWORD protocols, DWORD initialization,
                               LPDWORD active_protocol) {
  uint32_t protocol = 0;
  LONG rc = bridge_reconnect(handle, share_mode, protocols, initialization, &protocol);
  if (rc == SCARD_S_SUCCESS && active_protocol != NULL) *active_protocol = protocol;
  return rc;
}

LONG WINAPI win_SCardDisconnect(SCARDHANDLE handle, DWORD disposition) {
  return bridge_disconnect(handle, disposition);
}

LONG WINAPI win_SCardBeginTransaction(SCARDHANDLE handle) { return bridge_begin_transaction(handle); }

LONG WINAPI win_SCardEndTransaction(SCARDHANDLE handle, DWORD disposition) {
  return bridge_end_transaction(handle, disposition);
}

LONG WINAPI win_SCardStatusW(SCARDHANDLE handle, LPWSTR names, LPDWORD names_length, LPDWORD state, LPDWORD protocol,
                             LPBYTE atr, LPDWORD atr_length) {
  char* names8 = NULL;
  size_t bytes = 0;
  uint32_t st = 0;
  uint32_t proto = 0;
  uint8_t atr_bytes[36];
  uint32_t atr_count = 0;
  LONG rc = bridge_status(handle, &names8, &bytes, &st, &proto, atr_bytes, &atr_count);
  if (rc != SCARD_S_SUCCESS) return rc;
  DWORD units = 0;
  WCHAR* wide = widen(names8, bytes, &units);
  bridge_free(names8);
  if (wide == NULL) return SCARD_F_INTERNAL_ERROR;
  if (state != NULL) *state = st;
  if (protocol != NULL) *protocol = proto;
  LONG names_rc = hand_out(wide, units, sizeof(WCHAR), names, names_length);
  HeapFree(GetProcessHeap(), 0, wide);
  LONG atr_rc = hand_out(atr_bytes, atr_count, 1, atr, atr_length);
  return names_rc != SCARD_S_SUCCESS ? names_rc : atr_rc;
}

LONG WINAPI win_SCardGetStatusChangeW(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEW states, DWORD count) {
  if (count > MAX_STATES) return SCARD_E_INVALID_VALUE;
  if (count > 0 && states == NULL) return SCARD_E_INVALID_PARAMETER;
  struct bridge_reader_state bridged[MAX_STATES];
  char* names[MAX_STATES];
  LONG rc = SCARD_S_SUCCESS;
  DWORD made = 0;
  memset(bridged, 0, sizeof bridged);
  for (; made < count; ++made) {
    if (states[made].szReader == NULL || (names[made] = narrow(states[made].szReader, FALSE)) == NULL) {
      rc = SCARD_E_INVALID_VALUE;
      break;
    }
    bridged[made].reader = names[made];
    bridged[made].user_data = states[made].pvUserData;
    bridged[made].current_state = states[made].dwCurrentState;
    bridged[made].event_state = states[made].dwEventState;
    bridged[made].atr_length = states[made].cbAtr < 36 ? states[made].cbAtr : 36;
    memcpy(bridged[made].atr, states[made].rgbAtr, bridged[made].atr_length);
  }
  if (rc == SCARD_S_SUCCESS) {
    rc = bridge_get_status_change(context, timeout, bridged, count);
    for (DWORD i = 0; i < count; ++i) {
      states[i].dwEventState = bridged[i].event_state;
      states[i].cbAtr = bridged[i].atr_length;
      memcpy(states[i].rgbAtr, bridged[i].atr, sizeof states[i].rgbAtr);
    }
  }
  for (DWORD i = 0; i < made; ++i) HeapFree(GetProcessHeap(), 0, names[i]);
  return rc;
}

LONG WINAPI win_SCardTransmit(SCARDHANDLE handle, LPCSCARD_IO_REQUEST send_header, LPCBYTE command,
                              DWORD command_length, LPSCARD_IO_REQUEST receive_header, LPBYTE answer,
                              LPDWORD answer_length) {
  if (send_header == NULL || command == NULL || answer == NULL || answer_length == NULL)
    return SCARD_E_INVALID_PARAMETER;
  if (*answer_length == SCARD_AUTOALLOCATE) return SCARD_E_INVALID_PARAMETER;
  uint32_t length = *answer_length;
  uint32_t received_protocol = 0;
  LONG rc =
      bridge_transmit(handle, send_header->dwProtocol, command, command_length, &received_protocol, answer, &length);
  if (rc == SCARD_S_SUCCESS || rc == SCARD_E_INSUFFICIENT_BUFFER) *answer_length = length;
  if (rc == SCARD_S_SUCCESS && receive_header != NULL) {
    receive_header->dwProtocol = received_protocol;
    receive_header->cbPciLength = sizeof(SCARD_IO_REQUEST);
  }
  return rc;
}
