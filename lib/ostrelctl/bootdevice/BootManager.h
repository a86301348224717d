#pragma once
// Changes to the firmware's boot manager: the order it tries the load
// options in (BootOrder) and the one option it tries first at the next boot
// only (BootNext). The firmware keeps both; nothing is recorded beside them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace OstrelCtl::Hardware {

struct BootManagerChange {
  std::optional<std::vector<std::uint16_t>> order;
  // Whether order may leave options out, which firmware is free to delete.
  bool partialOrder = false;
  std::optional<std::uint16_t> next;
  bool clearNext = false;
};

// "0003,000a" as option numbers: 4 hexadecimal digits each, either case, as
// bootdevice list's ids in hexadecimal. Throws HalvoException (invalid)
// naming the value that is not one.
std::vector<std::uint16_t> ParseBootOptionIds(std::string_view text);

// Makes the change under the host's boot manager lock, whole or not at all:
// every option named must exist, the order name each once (and every option,
// unless partialOrder); when the second variable cannot be written the first
// is put back. Throws HalvoException: invalid for a refused change, or the
// host's failure.
void ChangeBootManager(const BootManagerChange &change);

}  // namespace OstrelCtl::Hardware
