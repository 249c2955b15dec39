// A fresh random UUID in its standard 36-character text form.
#pragma once

#include <optional>
#include <string>

namespace platform {

std::optional<std::string> NewUuidText();

}  // namespace platform
