#pragma once
// What every fuzz target shares: its input as text, and the host library's
// refusals, which are the expected answer to malformed bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrelctl/HalvoException.h"

namespace Fuzz {

inline std::string_view Text(const std::uint8_t *data, std::size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

// Runs decode; a HalvoException is a refusal and ends it quietly. Any other
// exception escapes and is reported as a crash.
template <typename Decode>
void Refusable(Decode decode) {
  try {
    decode();
  } catch (const Halvo::Lib::HalvoException &) {
  }
}

}  // namespace Fuzz
