#pragma once
// The address of a PCI function: segment (domain), bus, device and function.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OstrelCtl::Hardware {

struct PciAddress {
  // Linux numbers domains with up to 32 bits.
  static const std::size_t kMaxSegmentDigits = 8;

  // "S…S:BB:DD.F" in hexadecimal with between minSegmentDigits and
  // maxSegmentDigits segment digits (both 0: "BB:DD.F" alone, segment 0);
  // every part has exactly its digits and stays in its range.
  static std::optional<PciAddress> Parse(std::string_view text, std::size_t minSegmentDigits,
                                         std::size_t maxSegmentDigits);

  // "SSSS:BB:DD.F", as the kernel names the function.
  std::string Text() const;

  std::uint32_t segment;
  std::uint8_t bus;
  std::uint8_t slot;
  std::uint8_t function;
};

}  // namespace OstrelCtl::Hardware
