/*
 * Parses PCI function addresses by cutting the fixed "BB:DD.F" tail from the end. It reads
 * whatever precedes the tail as an optional hexadecimal segment ending in ':'. Text prints the
 * kernel's form back.
 */
#include "ostrelctl/pci/PciAddress.h"

#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"

namespace OstrelCtl::Hardware {
namespace {

const std::size_t kTailSize = 7;  // "BB:DD.F"

std::optional<std::uint32_t> Hex(std::string_view digits, std::uint32_t max) {
  const std::optional<std::uint64_t> value = Util::ParseUnsigned(digits, 16);
  // Rejects what ParseUnsigned refuses and any value above the part's maximum.
  if (!value || *value > max) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::optional<PciAddress> PciAddress::Parse(std::string_view text, std::size_t minSegmentDigits,
                                            std::size_t maxSegmentDigits) {
  if (text.size() < kTailSize) return std::nullopt;
  const std::string_view head = text.substr(0, text.size() - kTailSize);
  const std::string_view tail = text.substr(head.size());
  // Example: "0000:01:00.1" splits into head "0000:" and tail "01:00.1", giving bus 0x01, slot
  // 0x00 and function 1.
  if (tail[2] != ':' || tail[5] != '.') return std::nullopt;
  const std::optional<std::uint32_t> bus = Hex(tail.substr(0, 2), 0xff);
  const std::optional<std::uint32_t> slot = Hex(tail.substr(3, 2), 0x1f);
  const std::optional<std::uint32_t> function = Hex(tail.substr(6, 1), 7);
  if (!bus || !slot || !function) return std::nullopt;

  std::optional<std::uint32_t> segment = 0;
  if (maxSegmentDigits == 0) {
    // Without a segment, any text before the tail fails, so "0000:01:00.1" does not parse with
    // both limits 0.
    if (!head.empty()) return std::nullopt;
  } else {
    const std::size_t digits = head.size() - 1;
    // Example with limits 4 and 8: head "0000:" has 4 digits and passes, while "00:" has 2 and
    // fails.
    if (head.empty() || head.back() != ':' || digits < minSegmentDigits || digits > maxSegmentDigits)
      return std::nullopt;
    segment = Hex(head.substr(0, digits), UINT32_MAX);
    if (!segment) return std::nullopt;
  }
  return PciAddress{*segment, static_cast<std::uint8_t>(*bus), static_cast<std::uint8_t>(*slot),
                    static_cast<std::uint8_t>(*function)};
}

std::string PciAddress::Text() const {
  // %04x is a minimum width, so segment 0x10000 prints as "10000:01:00.1".
  return Halvo::Misc::StrPrintf("%04x:%02x:%02x.%x", segment, bus, slot, function);
}

}  // namespace OstrelCtl::Hardware
