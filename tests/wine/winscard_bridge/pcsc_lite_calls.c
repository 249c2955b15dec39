/* The pcsc-lite side of the test bridge: each call converts the fixed-width
 * types of pcsc_lite_calls.h to pcsc-lite's own (`long` DWORD, LONG,
 * SCARDCONTEXT and SCARDHANDLE; its SCARD_IO_REQUEST and SCARD_READERSTATE
 * layouts) and back. A code of pcsc-lite fits 32 bits (the PC/SC values). */
#include "pcsc_lite_calls.h"

#include <PCSC/winscard.h>
#include <stdlib.h>
#include <string.h>

#define BRIDGE_MAX_STATES 64
#define BRIDGE_MAX_LENGTH 0xFFFFFFFEu

static int32_t code(LONG rc) { return (int32_t)(uint32_t)(unsigned long)rc; }

int32_t bridge_establish_context(uint32_t scope, uint64_t* context) {
  SCARDCONTEXT c = 0;
  LONG rc = SCardEstablishContext(scope, NULL, NULL, &c);
  *context = rc == SCARD_S_SUCCESS ? (uint64_t)(unsigned long)c : 0;
  return code(rc);
}

int32_t bridge_release_context(uint64_t context) { return code(SCardReleaseContext((SCARDCONTEXT)context)); }

int32_t bridge_is_valid_context(uint64_t context) { return code(SCardIsValidContext((SCARDCONTEXT)context)); }

int32_t bridge_cancel(uint64_t context) { return code(SCardCancel((SCARDCONTEXT)context)); }

void bridge_free(void* memory) { free(memory); }

int32_t bridge_list_readers(uint64_t context, const char* groups, char** list, size_t* length) {
  *list = NULL;
  *length = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD size = 0;
    LONG rc = SCardListReaders((SCARDCONTEXT)context, groups, NULL, &size);
    if (rc != SCARD_S_SUCCESS) return code(rc);
    if (size == 0 || size > BRIDGE_MAX_LENGTH) return code(SCARD_F_INTERNAL_ERROR);
    char* buffer = calloc(size + 2, 1); /* two NULs past the end whatever pcsc-lite writes */
    if (buffer == NULL) return code(SCARD_E_NO_MEMORY);
    DWORD filled = size;
    rc = SCardListReaders((SCARDCONTEXT)context, groups, buffer, &filled);
    if (rc == SCARD_E_INSUFFICIENT_BUFFER) {
      free(buffer);
      continue;
    }
    if (rc != SCARD_S_SUCCESS) {
      free(buffer);
      return code(rc);
    }
    *list = buffer;
    *length = filled < size ? filled : size;
    return 0;
  }
  return code(SCARD_E_INSUFFICIENT_BUFFER);
}

int32_t bridge_connect(uint64_t context, const char* reader, uint32_t share_mode, uint32_t protocols, uint64_t* handle,
                       uint32_t* active_protocol) {
  SCARDHANDLE h = 0;
  DWORD protocol = 0;
  LONG rc = SCardConnect((SCARDCONTEXT)context, reader, share_mode, protocols, &h, &protocol);
  if (rc == SCARD_S_SUCCESS) {
    *handle = (uint64_t)(unsigned long)h;
    *active_protocol = (uint32_t)protocol;
  }
  return code(rc);
}

int32_t bridge_reconnect(uint64_t handle, uint32_t share_mode, uint32_t protocols, uint32_t initialization,
                         uint32_t* active_protocol) {
  DWORD protocol = 0;
  LONG rc = SCardReconnect((SCARDHANDLE)handle, share_mode, protocols, initialization, &protocol);
  if (rc == SCARD_S_SUCCESS) *active_protocol = (uint32_t)protocol;
  return code(rc);
}

int32_t bridge_disconnect(uint64_t handle, uint32_t disposition) {
  return code(SCardDisconnect((SCARDHANDLE)handle, disposition));
}

int32_t bridge_begin_transaction(uint64_t handle) { return code(SCardBeginTransaction((SCARDHANDLE)handle)); }

int32_t bridge_end_transaction(uint64_t handle, uint32_t disposition) {
  return code(SCardEndTransaction((SCARDHANDLE)handle, disposition));
}

int32_t bridge_status(uint64_t handle, char** names, size_t* names_length, uint32_t* state, uint32_t* protocol,
                      uint8_t* atr, uint32_t* atr_length) {
  *names = NULL;
  *names_length = 0;
  *atr_length = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD size = 0;
    DWORD st = 0;
    DWORD proto = 0;
    unsigned char atr_buffer[MAX_ATR_SIZE];
    DWORD atr_size = sizeof atr_buffer;
    LONG rc = SCardStatus((SCARDHANDLE)handle, NULL, &size, &st, &proto, atr_buffer, &atr_size);
    if (rc != SCARD_S_SUCCESS) return code(rc);
    if (size == 0 || size > BRIDGE_MAX_LENGTH) return code(SCARD_F_INTERNAL_ERROR);
    char* buffer = calloc(size + 2, 1);
    if (buffer == NULL) return code(SCARD_E_NO_MEMORY);
    DWORD filled = size;
    atr_size = sizeof atr_buffer;
    rc = SCardStatus((SCARDHANDLE)handle, buffer, &filled, &st, &proto, atr_buffer, &atr_size);
    if (rc == SCARD_E_INSUFFICIENT_BUFFER) {
      free(buffer);
      continue;
    }
    if (rc != SCARD_S_SUCCESS) {
      free(buffer);
      return code(rc);
    }
    *names = buffer;
    *names_length = filled < size ? filled : size;
    *state = (uint32_t)st;
    *protocol = (uint32_t)proto;
    *atr_length = (uint32_t)(atr_size < sizeof atr_buffer ? atr_size : sizeof atr_buffer);
    memcpy(atr, atr_buffer, *atr_length);
    return 0;
  }
  return code(SCARD_E_INSUFFICIENT_BUFFER);
}

int32_t bridge_get_status_change(uint64_t context, uint32_t timeout, struct bridge_reader_state* states,
                                 uint32_t count) {
  SCARD_READERSTATE lite[BRIDGE_MAX_STATES];
  if (count > BRIDGE_MAX_STATES) return code(SCARD_E_INVALID_VALUE);
  memset(lite, 0, sizeof lite);
  for (uint32_t i = 0; i < count; ++i) {
    lite[i].szReader = states[i].reader;
    lite[i].pvUserData = states[i].user_data;
    lite[i].dwCurrentState = states[i].current_state;
    lite[i].dwEventState = states[i].event_state;
    lite[i].cbAtr = states[i].atr_length < MAX_ATR_SIZE ? states[i].atr_length : MAX_ATR_SIZE;
    memcpy(lite[i].rgbAtr, states[i].atr, lite[i].cbAtr);
  }
  /* Windows' INFINITE and pcsc-lite's are both 0xFFFFFFFF. */
  LONG rc = SCardGetStatusChange((SCARDCONTEXT)context, timeout, lite, count);
  for (uint32_t i = 0; i < count; ++i) {
    states[i].event_state = (uint32_t)lite[i].dwEventState;
    states[i].atr_length = (uint32_t)(lite[i].cbAtr < MAX_ATR_SIZE ? lite[i].cbAtr : MAX_ATR_SIZE);
    memset(states[i].atr, 0, sizeof states[i].atr);
    memcpy(states[i].atr, lite[i].rgbAtr, states[i].atr_length);
  }
  return code(rc);
}

int32_t bridge_transmit(uint64_t handle, uint32_t protocol, const uint8_t* command, uint32_t command_length,
                        uint32_t* receive_protocol, uint8_t* answer, uint32_t* answer_length) {
  const SCARD_IO_REQUEST* send;
  if (protocol == SCARD_PROTOCOL_T0)
    send = SCARD_PCI_T0;
  else if (protocol == SCARD_PROTOCOL_T1)
    send = SCARD_PCI_T1;
  else if (protocol == SCARD_PROTOCOL_RAW)
    send = SCARD_PCI_RAW;
  else
    return code(SCARD_E_INVALID_VALUE);
  SCARD_IO_REQUEST received_header = {protocol, sizeof(SCARD_IO_REQUEST)};
  DWORD capacity = *answer_length;
  DWORD length = capacity;
  LONG rc = SCardTransmit((SCARDHANDLE)handle, send, command, command_length, &received_header, answer, &length);
  if (rc == SCARD_S_SUCCESS) {
    *answer_length = (uint32_t)(length < capacity ? length : capacity);
    if (receive_protocol != NULL) *receive_protocol = (uint32_t)received_header.dwProtocol;
  } else if (rc == SCARD_E_INSUFFICIENT_BUFFER) {
    *answer_length = (uint32_t)(length > BRIDGE_MAX_LENGTH ? BRIDGE_MAX_LENGTH : length);
  }
  return code(rc);
}
