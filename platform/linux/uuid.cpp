/*
 * Makes a random UUID as 36 lowercase characters, or nullopt for the null UUID.
 */
#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace platform {

std::optional<std::string> NewUuidText() {
  uuid_t id;
  if (uuid_generate_random(id), uuid_is_null(id)) return std::nullopt;
  char text[37] = {};
  uuid_unparse_lower(id, text);
  return std::string(text);
}

}  // namespace platform
