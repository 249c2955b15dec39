/* The pcsc-lite side of the test bridge, in fixed-width types only, so
 * that the Windows side (Wine's headers: DWORD and LONG 32-bit) and the
 * pcsc-lite side (its headers: DWORD and LONG are `long`, 64-bit here) never
 * meet in one translation unit. Names are UTF-8 here; lengths in bytes. */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* One entry of SCardGetStatusChange, in neither side's layout. */
struct bridge_reader_state {
  const char* reader; /* UTF-8 */
  void* user_data;
  uint32_t current_state;
  uint32_t event_state;
  uint32_t atr_length;
  uint8_t atr[36]; /* Windows' size; pcsc-lite holds at most 33 */
};

int32_t bridge_establish_context(uint32_t scope, uint64_t* context);
int32_t bridge_release_context(uint64_t context);
int32_t bridge_is_valid_context(uint64_t context);
int32_t bridge_cancel(uint64_t context);
/* The reader list as a UTF-8 multi-string in a buffer of the bridge's own
 * (free it with bridge_free); *length is its size in bytes. */
int32_t bridge_list_readers(uint64_t context, const char* groups, char** list, size_t* length);
void bridge_free(void* memory);
int32_t bridge_connect(uint64_t context, const char* reader, uint32_t share_mode, uint32_t protocols, uint64_t* handle,
                       uint32_t* active_protocol);
int32_t bridge_reconnect(uint64_t handle, uint32_t share_mode, uint32_t protocols, uint32_t initialization,
                         uint32_t* active_protocol);
int32_t bridge_disconnect(uint64_t handle, uint32_t disposition);
int32_t bridge_begin_transaction(uint64_t handle);
int32_t bridge_end_transaction(uint64_t handle, uint32_t disposition);
/* names: a UTF-8 multi-string in a buffer of the bridge's own (bridge_free);
 * atr: at least 36 bytes. */
int32_t bridge_status(uint64_t handle, char** names, size_t* names_length, uint32_t* state, uint32_t* protocol,
                      uint8_t* atr, uint32_t* atr_length);
int32_t bridge_get_status_change(uint64_t context, uint32_t timeout, struct bridge_reader_state* states,
                                 uint32_t count);
/* protocol: the send header's protocol (T=0, T=1, raw). */
int32_t bridge_transmit(uint64_t handle, uint32_t protocol, const uint8_t* command, uint32_t command_length,
                        uint32_t* receive_protocol, uint8_t* answer, uint32_t* answer_length);
