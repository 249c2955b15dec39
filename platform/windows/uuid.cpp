#include "platform/uuid.h"

#include <windows.h>

#include <rpc.h>

#include <cctype>

namespace platform {

std::optional<std::string> NewUuidText() {
  // UuidCreate draws a random (version 4) UUID; "local only" still is one.
  UUID id{};
  RPC_STATUS status = UuidCreate(&id);
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return std::nullopt;
  RPC_CSTR text = nullptr;
  if (UuidToStringA(&id, &text) != RPC_S_OK || !text) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(text));
  RpcStringFreeA(&text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (out.size() != 36 || out == "00000000-0000-0000-0000-000000000000") return std::nullopt;
  return out;
}

}  // namespace platform
